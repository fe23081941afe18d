#include "config_block.h"

#include <libdeflate.h>

#include <memory>

#include "entry_names.h"
#include "failure.h"
#include "le_bytes.h"
#include "stub_limits.h"

namespace ovse {
namespace {

// A NUL ends a string in the block, so one inside a text would shift every string after it.
void CheckString(const std::string& s, unsigned room, const char* what) {
  if (s.find('\0') != std::string::npos) throw Failure(std::string(what) + " holds a NUL byte");
  if (s.size() > room)
    throw Failure(std::string(what) + " is " + std::to_string(s.size()) +
                  " bytes long; the extractor holds at most " + std::to_string(room));
}

// True when `text` is well-formed UTF-8 with a character above U+00FF (a lead byte of 0xC4
// or more starts one).
bool BeyondLatin1(const std::string& text) {
  if (!IsValidUtf8(text)) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0xC4 && static_cast<unsigned char>(c) < 0xF8) return true;
  return false;
}

}  // namespace

bool NeedsUtf8TextsFlag(const PackageConfig& c) {
  struct Text {
    const char* what;
    const std::string* text;
  };
  const Text texts[] = {{"the about text", &c.about},
                        {"the command", &c.command},
                        {"the introduction text", &c.intro},
                        {"the caption", c.caption ? &*c.caption : nullptr}};
  bool needed = false;
  for (const Text& t : texts) needed |= t.text && BeyondLatin1(*t.text);
  if (!needed) return false;
  for (const Text& t : texts)
    if (t.text && !IsValidUtf8(*t.text))
      throw Failure(std::string(t.what) + " is not UTF-8, while another text holds characters "
                    "beyond Latin-1, which the package stores as UTF-8");
  return true;
}

std::vector<uint8_t> EncodeConfig(const PackageConfig& c) {
  CheckString(c.about, MaxAboutChars, "the about text");
  CheckString(c.command, MaxCommandChars, "the command");
  CheckString(c.intro, MaxIntroChars, "the introduction text");
  if (c.caption) CheckString(*c.caption, MaxCaptionChars, "the caption");

  std::vector<uint8_t> out;
  ByteSink s(out);
  // With about "A", command "b" and the rest empty, the result is the six bytes 41 00 62 00 00 00.
  for (const std::string* text : {&c.about, &c.command}) {
    s.Bytes(*text);
    s.U8(0);
  }
  s.U8(0);  // the third string, which the extractor skips
  s.Bytes(c.intro);
  s.U8(0);
  // An absent caption writes nothing, not even its NUL, while an empty one writes a lone NUL.
  if (c.caption) {
    s.Bytes(*c.caption);
    s.U8(0);
  }
  if (!c.icon.empty()) {
    s.U8(0x1F);
    s.U8(0x1F);
    s.Bytes(c.icon);
  }
  if (out.size() > MaxConfigDecoded)
    throw Failure("the configuration (texts and icon) is " + std::to_string(out.size()) +
                  " bytes; the extractor decodes at most " + std::to_string(MaxConfigDecoded) +
                  (c.icon.empty() ? "" : " (the icon takes " + std::to_string(c.icon.size()) + ")"));
  return out;
}

std::vector<uint8_t> CompressConfig(const std::vector<uint8_t>& decoded) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(12), libdeflate_free_compressor);
  if (!compressor) throw Failure("out of memory");
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), decoded.size()));
  size_t n = libdeflate_deflate_compress(compressor.get(), decoded.data(), decoded.size(),
                                         out.data(), out.size());
  // libdeflate returns 0 when the output does not fit, which the bound above rules out.
  if (n == 0) throw Failure("cannot compress the configuration");
  out.resize(n);
  if (out.size() > MaxConfigStored)
    throw Failure("the compressed configuration is " + std::to_string(out.size()) +
                  " bytes; the extractor reads at most " + std::to_string(MaxConfigStored));
  return out;
}

std::vector<uint8_t> InflateConfig(const uint8_t* stored, size_t n) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!d) throw Failure("out of memory");
  std::vector<uint8_t> out(MaxConfigDecoded);
  size_t got = 0;
  // Passing &got makes a result shorter than the buffer a success; with a null pointer libdeflate
  // would report short output.
  switch (libdeflate_deflate_decompress(d.get(), stored, n, out.data(), out.size(), &got)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      throw Failure("the configuration block decodes to more than " +
                    std::to_string(MaxConfigDecoded) + " bytes");
    default: throw Failure("the configuration block is not a valid Deflate stream");
  }
  out.resize(got);
  return out;
}

// customCaption must match the block: if it is true without a caption, the marker 1F 1F is read as
// the caption up to the icon's first zero byte, and the icon is lost.
PackageConfig ParseConfig(const std::vector<uint8_t>& decoded, bool customCaption) {
  PackageConfig c;
  size_t pos = 0;
  auto next = [&]() {
    std::string s;
    while (pos < decoded.size() && decoded[pos] != 0) s += static_cast<char>(decoded[pos++]);
    // At the end of the data pos stays put, so further calls return empty strings.
    if (pos < decoded.size()) ++pos;  // the NUL
    return s;
  };
  c.about = next();
  c.command = next();
  next();
  c.intro = next();
  if (customCaption) c.caption = next();
  if (pos + 2 <= decoded.size() && decoded[pos] == 0x1F && decoded[pos + 1] == 0x1F)
    c.icon.assign(decoded.begin() + static_cast<long>(pos) + 2, decoded.end());
  return c;
}

}  // namespace ovse
