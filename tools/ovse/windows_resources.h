// What `ovse build` writes into a Windows package's own resources, and what `ovse info` reads
// back: the version resource (VS_VERSIONINFO: the fixed file information, the strings for
// U.S. English in Unicode, 040904B0, and the Translation that names them) and the manifest,
// which is the stub's own with the Common-Controls 6 dependency added and the execution level
// the package asks for, and the icons of an .ico file in place of the stub's. Everything else of
// the stub's resources stays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pe_resources.h"

namespace ovse {

// The longest string of the version resource, in UTF-16 units (Explorer shows far less).
constexpr size_t MaxVersionStringUnits = 256;

struct PackageIdentity {
  std::optional<std::string> productName, productVersion, company, fileDescription, copyright;
  std::optional<std::string> caption;  // the dialog's caption, the names' default
  std::string fileName;                // the package's file name (OriginalFilename)
  bool elevate = false;                // requireAdministrator instead of asInvoker
  std::vector<uint8_t> iconFile;       // an .ico that passed ReadIcoFile: the program's icons
};

struct VersionInfo {
  std::array<uint16_t, 4> fileVersion{}, productVersion{};
  uint32_t translation = 0;  // language in the low word, code page in the high word
  std::string tableKey;      // "040904B0"
  std::vector<std::pair<std::string, std::string>> strings;  // in their order, UTF-8
  const std::string* Find(const std::string& key) const;
};

// "1", "1.2", "1.2.3" or "1.2.3.4", each number 0 to 65535; throws Failure otherwise.
std::array<uint16_t, 4> ParseVersionNumbers(const std::string& text);

// The strings, fixed information and translation `identity` gives, with their defaults: the
// product name and file description from the caption ("Setup" when it is empty; the file's
// name without its extension when there is none), the versions 0.0.0.0 unless given; the
// company and copyright only when given. Throws Failure on a string that is too long or holds
// a NUL or a character that is no valid UTF-8.
VersionInfo VersionInfoFor(const PackageIdentity& identity);

std::vector<uint8_t> EncodeVersionInfo(const VersionInfo& info);
// Throws Failure naming what does not hold.
VersionInfo DecodeVersionInfo(std::span<const uint8_t> bytes);

// The stub's manifest with the Common-Controls 6 dependency (when it has none) and the
// requested execution level set; throws Failure when it names no execution level.
std::string PackageManifest(const std::string& stubManifest, bool elevate);
// The level a manifest requests ("asInvoker", "requireAdministrator", ...), empty when none.
std::string ManifestExecutionLevel(const std::string& manifest);

// `resources` with every RT_ICON and RT_GROUP_ICON replaced by the images of `icoFile` (which
// must have passed ReadIcoFile): icon group 1 lists them in the file's order, each one an
// RT_ICON (names 1, 2, ...) holding the image's bytes as the file stores them (DIB or PNG), in
// the language of the group they replace (U.S. English when there was none).
void SetIconResources(std::vector<PeResource>& resources, const std::vector<uint8_t>& icoFile);

// What a package gets when its stub image has no manifest or icon of its own (ovse's stubs
// have none): the stubs' manifest (run as the invoker, the systems tested for, per-monitor DPI
// awareness) and their generated icon (empty when this ovse carries no Windows stub).
std::span<const uint8_t> DefaultManifest();
std::span<const uint8_t> DefaultIcon();

// The stub image with the package's version resource, manifest and icons in its resources:
// the .ico file's when given, else the image's own, else DefaultIcon(); a section for them is
// added to an image that has none.
std::vector<uint8_t> WithPackageResources(std::span<const uint8_t> image, const PackageIdentity& identity);

// What a package's image says of itself, for `ovse info`: nothing when it is no PE image.
struct ImageResources {
  std::optional<VersionInfo> version;
  std::string versionError;
  std::optional<std::string> manifest;
  std::string error;  // the tree itself could not be read
};
std::optional<ImageResources> ReadImageResources(std::span<const uint8_t> front);

}  // namespace ovse
