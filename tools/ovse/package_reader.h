// Reads a package back: its header, the stub CRC check, the configuration block and the
// archive's central directory. Used by `ovse info` (and open to the other subcommands).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config_block.h"
#include "package_header.h"
#include "resource_block.h"
#include "stub_targets.h"
#include "windows_resources.h"
#include "zip_reader.h"

namespace ovse {

struct PackageInfo {
  std::filesystem::path path;
  uint64_t fileBytes = 0;
  size_t headerOffset = 0;  // the marker's position
  HeaderFields header;
  ImageKind image;  // what the stub image's own headers say it is
  std::optional<ImageResources> imageResources;  // a PE image's version resource and manifest
  StubCrcState crcState = StubCrcState::Off;
  uint32_t computedCrc = 0;

  // The resource block (fonts, message table); none in a package made before it existed.
  std::vector<ResourceItem> resources;
  std::string resourceError;

  uint32_t configStoredBytes = 0;
  std::optional<PackageConfig> config;  // absent when configOffset is 0 or it cannot be read
  std::string configError;

  std::optional<ZipDirectory> archive;
  std::string archiveError;
  bool endRecordWhereHeaderSays = false;
};

// Throws Failure when the file cannot be read or carries no package header; every later
// problem is reported in the result.
PackageInfo ReadPackageInfo(const std::filesystem::path& path);

}  // namespace ovse
