// Writes a package: the stub image unchanged, the configuration block, the ZIP archive with
// offsets counted from the start of the package; then the header's fields and, last, the
// stub CRC. Every check comes before the output file exists, and the file appears under its
// name only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "config_block.h"
#include "ico_file.h"
#include "stub_targets.h"
#include "windows_resources.h"

namespace ovse {

struct BuildOptions {
  std::filesystem::path input;   // a folder or a .zip file
  std::filesystem::path output;
  PackageConfig config;
  // An .ico file (--icon), read with every number checked: for Linux the resource block
  // gets the dialog's icon at each of kDialogIconSides, for Windows the program's icon
  // resources are the file's images (identity.iconFile).
  std::vector<uint8_t> iconFile;
  std::string iconPath;
  StubTarget target = StubTarget::LinuxX64;  // a Windows target refuses names Windows cannot take
  bool waitMode = false;                  // WaitModeFlag
  std::optional<std::string> waitModule;  // WaitForModuleFlag and the name
  bool stubCrc = true;                    // false: stubCrc 0, the check is off
  int level = 12;                         // 0 stores every entry
  unsigned threads = 0;                   // 0: one per processor
  bool progress = false;                  // a progress bar when stderr is a terminal
  bool noCommand = false;                 // meant to only extract: no warning about the command
  // A Windows target's version strings and execution level (windows_resources.h); the caption
  // and the file's name are taken from the rest of the options. A Linux target refuses them.
  PackageIdentity identity;
  // Called with each warning (build_warnings.h) once every check has passed, before the
  // output is written; unset: warnings are dropped.
  std::function<void(const std::string&)> warn;
};

struct BuildResult {
  uint32_t stubImageBytes = 0;
  uint32_t stubSize = 0;
  uint32_t configOffset = 0;
  uint32_t configBytes = 0;
  uint32_t endRecordOffset = 0;
  uint64_t totalSize = 0;
  uint32_t stubCrc = 0;
  uint8_t flags = 0;
  size_t entries = 0;
  uint64_t packageBytes = 0;
};

// The icon sizes of the Linux dialog: its 32-pixel control at 1x and at 2x.
inline constexpr unsigned kDialogIconSides[] = {32, 64};

// Throws Failure (and leaves no output file) on whatever the stub could not handle. The
// package starts with stubImage, or with ovse's own stub for options.target (a UsageFailure
// when this ovse was built without it). An image whose headers name another target than
// options.target is refused.
BuildResult BuildPackage(const BuildOptions& options, std::span<const uint8_t> stubImage);
BuildResult BuildPackage(const BuildOptions& options);

}  // namespace ovse
