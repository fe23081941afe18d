// The ZIP records as they stand in a file: the fixed parts of the local file header, the
// central directory file header and the end record, behind their 4-byte signatures, and the
// flags the readers act on. The stub's walk and ovse's readers both parse them from here.
#pragma once

#include <stdint.h>

// A signature is "PK" and two bytes that tell the record's kind; the kind is those two
// bytes read as a little-endian number.
constexpr uint16_t LocalRecordKind = 0x0403;
constexpr uint16_t CentralRecordKind = 0x0201;
constexpr uint16_t EndRecordKind = 0x0605;
constexpr uint32_t SignatureOf(uint16_t kind) { return 0x4B50u | uint32_t{kind} << 16; }

// Little-endian and unaligned, as in the file.
struct __attribute__((packed)) LocalFileHeader {
  uint16_t versionNeeded;
  uint16_t flags;  // bit 0 encrypted (not recognised), bit 3 data descriptor, bit 11 UTF-8 name
  uint16_t method;
  uint16_t time;   // MS-DOS time
  uint16_t date;   // MS-DOS date
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};
static_assert(sizeof(LocalFileHeader) == 26, "26 bytes behind the signature");

struct __attribute__((packed)) CentralFileHeader {
  uint16_t versionMadeBy;  // high byte: the system that made it (3 = Unix)
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
  uint16_t commentLength;
  uint16_t diskNumberStart;
  uint16_t internalAttributes;
  uint32_t externalAttributes;  // made by Unix: the file's mode in the high 16 bits
  uint32_t localHeaderOffset;
};
static_assert(sizeof(CentralFileHeader) == 42, "42 bytes behind the signature");

struct __attribute__((packed)) EndRecord {
  uint16_t diskNumber;
  uint16_t centralDisk;
  uint16_t entriesOnDisk;
  uint16_t entries;
  uint32_t centralSize;
  uint32_t centralOffset;
  uint16_t commentLength;
};
static_assert(sizeof(EndRecord) == 18, "18 bytes behind the signature");

constexpr uint16_t DataDescriptorFlag = 0x0008;
constexpr uint16_t Utf8NameFlag = 0x0800;

// Zip64: a 32-bit size or offset field at 0xFFFFFFFF (a 16-bit count at 0xFFFF) means that
// the value stands in a Zip64 record. The Zip64 end record and its locator lie between the
// central directory and the classic end record.
constexpr uint16_t Zip64EndRecordKind = 0x0606;
constexpr uint16_t Zip64LocatorKind = 0x0706;
constexpr uint32_t Zip64Marker = 0xFFFFFFFF;

struct __attribute__((packed)) Zip64EndRecord {
  uint64_t recordSize;  // bytes behind this field: 44 and any extensible data
  uint16_t versionMadeBy;
  uint16_t versionNeeded;
  uint32_t diskNumber;
  uint32_t centralDisk;
  uint64_t entriesOnDisk;
  uint64_t entries;
  uint64_t centralSize;
  uint64_t centralOffset;
};
static_assert(sizeof(Zip64EndRecord) == 52, "52 bytes behind the signature");

struct __attribute__((packed)) Zip64Locator {
  uint32_t endRecordDisk;
  uint64_t endRecordOffset;  // file offset of the Zip64 end record's signature
  uint32_t disks;
};
static_assert(sizeof(Zip64Locator) == 16, "16 bytes behind the signature");

// Fills in the `count` values of a header (in the format's order: uncompressed size,
// compressed size, local header offset) whose 32-bit field held 0xFFFFFFFF from the Zip64
// extra field (id 0x0001) among the `extraLength` bytes at `extra`: one 64-bit value each,
// in that order. False when such a value is missing; nothing is read outside the field.
bool TakeZip64Values(const uint8_t* extra, unsigned extraLength, uint64_t* values, unsigned count);
