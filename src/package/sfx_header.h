// The package header: 52 bytes inside the stub's initialised data, found in the file by its
// marker. The builder fills the file's copy; at run time the stub reads the same fields from
// its loaded data. All numbers are little-endian.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"

// Field offsets from the first byte of the marker (the builder patches a file through these).
enum : unsigned {
  SfxMarkerOffset = 0,
  SfxStubCrcOffset = 8,
  SfxStubSizeOffset = 12,
  SfxConfigOffsetOffset = 16,
  SfxEndRecordOffsetOffset = 20,
  SfxTotalSizeOffset = 24,
  SfxFlagsOffset = 28,
  SfxTotalSizeHighOffset = 29,
  SfxWaitModuleOffset = 32,
  SfxResourceOffsetOffset = 46,
  SfxHeaderBytes = 52,
};

// Flags.
enum : uint8_t {
  WaitForModuleFlag = 0x04,  // after the command, wait for the module named by waitModule
  CustomCaptionFlag = 0x10,  // the configuration block carries a fifth string, the caption
  WaitModeFlag = 0x40,       // after the command, turn the default button into "&Done"
  // The texts hold characters beyond Latin-1, as UTF-8: a byte that is no part of a
  // well-formed sequence then draws as '?', not as its Latin-1 character. Readers that know
  // only the three flags above ignore it.
  Utf8TextsFlag = 0x80,
};


// The marker bytes as they stand in the header: "XQJ" 0x01 "sfx" 0x02.
constexpr uint8_t SfxMarkerBytes[8] = {'X', 'Q', 'J', 0x01, 's', 'f', 'x', 0x02};

struct SfxHeader {
  uint8_t marker[8];
  uint32_t stubCrc;          // CRC-32 of bytes 0..stubSize with these 4 bytes zero; 0 = no check
  uint32_t stubSize;         // file offset of the ZIP archive
  uint32_t configOffset;     // file offset of the configuration block; 0 = none
  // File offset of the (classic) end of central directory record; 0 = no probe. A Zip64
  // archive keeps its classic end record too, behind the Zip64 ones, and this points there
  // while the offset fits 31 bits; beyond, the builder writes 0.
  uint32_t endRecordOffset;
  uint32_t totalSize;        // sum of the entries' uncompressed sizes, its low 32 bits
  uint8_t flags;
  uint8_t totalSizeHigh;     // bits 32..39 of the sum (0 below 4 GiB: older readers agree)
  uint8_t reserved1[2];
  char waitModule[SfxWaitModuleBytes];
  uint16_t reserved2;        // the builder writes 0xFFFF
  uint16_t reserved3;        // the builder writes 2
  // File offset of the resource block (package/resources.h), low and high 16 bits; 0 = none
  // (a package made before the stub's fonts and messages moved out of its image).
  uint16_t resourceOffset[2];
  uint8_t reserved4[2];
};
static_assert(sizeof(SfxHeader) == SfxHeaderBytes, "the header is 52 bytes");

// The stub's own header, as the loader brought it from the package file.
extern volatile const SfxHeader sfxHeader;
