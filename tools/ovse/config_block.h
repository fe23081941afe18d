// The package's configuration block: the author's texts, the command, the optional caption
// and icon, as the NUL-separated strings the stub decodes, stored as one raw Deflate stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovse {

struct PackageConfig {
  std::string about;
  std::string command;
  std::string intro;
  std::optional<std::string> caption;  // present: CustomCaptionFlag and a fifth string
  std::vector<uint8_t> icon;           // an .ico file; empty = none

  bool Empty() const {
    return about.empty() && command.empty() && intro.empty() && !caption && icon.empty();
  }
};

// True when a text holds a character beyond Latin-1 (above U+00FF), which the package then
// marks with Utf8TextsFlag; texts of Latin-1 alone are stored as they were and need no flag.
// Throws Failure when one text needs the flag and another is not well-formed UTF-8, whose
// stray bytes would then show as '?'.
bool NeedsUtf8TextsFlag(const PackageConfig& config);

// Decoded form: about, command, an empty string the stub skips, intro, [caption], and
// [0x1F 0x1F icon]. Throws Failure when a string does not fit its buffer in the stub or the
// whole exceeds the decode area.
std::vector<uint8_t> EncodeConfig(const PackageConfig& config);

// The stored form (raw Deflate at libdeflate's best level); throws Failure beyond the
// stored limit.
std::vector<uint8_t> CompressConfig(const std::vector<uint8_t>& decoded);

// Reading a block back (ovse info and the tests): inflates at most the decode area.
// Throws Failure when the stream is damaged or decodes to more than the area holds.
std::vector<uint8_t> InflateConfig(const uint8_t* stored, size_t n);
// Splits the decoded form as the stub does (a missing NUL ends the string at the end).
PackageConfig ParseConfig(const std::vector<uint8_t>& decoded, bool customCaption);

}  // namespace ovse
