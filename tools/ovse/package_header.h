// The file's copy of SfxHeader: finding it by its marker, patching its fields, and the stub
// CRC over everything in front of the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"

namespace ovse {

struct HeaderFields {
  uint32_t stubCrc = 0;
  uint32_t stubSize = 0;
  uint32_t configOffset = 0;
  uint32_t endRecordOffset = 0;
  uint64_t totalSize = 0;  // 40 bits: totalSize and totalSizeHigh
  uint8_t flags = 0;
  std::string waitModule;  // at most 9 characters
  uint32_t resourceOffset = 0;  // the resource block; 0 in packages made before it existed
};

// Position of the first marker in the bytes, if any.
std::optional<size_t> FindMarker(const uint8_t* data, size_t n);

// The file's first bytes, as far as a stub image can reach (less than the largest stubSize):
// where the header lies, if the file is a package.
std::vector<uint8_t> ReadStubFront(const InputFile& in);
// The marker of a whole header in those bytes, if any.
std::optional<size_t> FindHeader(const std::vector<uint8_t>& front);

// Writes every field except stubCrc, which is set to 0, and the reserved words (0, 0xFFFF,
// 2, 0) at the header starting at markerAt.
void PatchHeader(uint8_t* data, size_t markerAt, const HeaderFields& fields);
void PatchStubCrc(uint8_t* data, size_t markerAt, uint32_t crc);
HeaderFields ReadHeader(const uint8_t* data, size_t markerAt);

// CRC-32 of bytes 0..n with the 4 stubCrc bytes of the header at markerAt counted as zero,
// and in a PE image the 12 bytes a code signature rewrites (ZeroSigningFields). Uses the
// stub's own Crc32Update and ZeroSigningFields, so the builder and the stub agree by
// construction.
uint32_t ComputeStubCrc(const uint8_t* data, size_t n, size_t markerAt);

enum class StubCrcState { Off, Holds, Differs, Unreadable };

// A package's front as every reader of ovse takes it: the file's first bytes, the header found
// in them, and whether stubCrc holds by the stub's own rule (the stubCrc field and, in a PE
// image, the signing fields counted as zero). Unreadable: stubSize 0, beyond the file or
// beyond the largest front the stub checks.
struct PackageFront {
  std::vector<uint8_t> bytes;
  size_t headerOffset = 0;
  HeaderFields header;
  StubCrcState crcState = StubCrcState::Off;
  uint32_t computedCrc = 0;  // when crcState is Holds or Differs
};
// The front of `in`, or nothing when its first bytes hold no package header.
std::optional<PackageFront> ReadPackageFront(const InputFile& in);

// Names of the set flags, e.g. "WaitModeFlag CustomCaptionFlag"; unknown bits as 0x..
std::string FlagNames(uint8_t flags);

}  // namespace ovse
