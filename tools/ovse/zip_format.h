// The ZIP records the package's archive is made of (local file header, central directory file
// header, end of central directory record) and how one entry's fields are laid out in them.
// The records' fixed parts are the engine's (core/zip_records.h): ovse reads and writes
// exactly what the stub's walk reads.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/zip_records.h"

namespace ovse {

constexpr uint32_t LocalHeaderSignature = SignatureOf(LocalRecordKind);      // PK 03 04
constexpr uint32_t CentralHeaderSignature = SignatureOf(CentralRecordKind);  // PK 01 02
constexpr uint32_t EndRecordSignature = SignatureOf(EndRecordKind);          // PK 05 06
constexpr uint32_t DataDescriptorSignature = 0x08074B50; // PK 07 08
constexpr uint32_t Zip64EndRecordSignature = 0x06064B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;

// Fixed parts, signature included.
constexpr size_t LocalHeaderBytes = 4 + sizeof(LocalFileHeader);
constexpr size_t CentralHeaderBytes = 4 + sizeof(CentralFileHeader);
constexpr size_t EndRecordBytes = 4 + sizeof(::EndRecord);

// The records' fields are little-endian, and so are the hosts ovse runs on: a fixed part is
// its bytes.
static_assert(std::endian::native == std::endian::little, "ZIP records are little-endian");

// The fixed part of the record whose signature begins at `record`.
template <typename Fixed>
Fixed FixedPartAt(const uint8_t* record) {
  Fixed fixed;
  std::memcpy(&fixed, record + 4, sizeof fixed);
  return fixed;
}

// General purpose bit flag.
constexpr uint16_t EncryptedBit = 0x0001;
constexpr uint16_t DataDescriptorBit = DataDescriptorFlag;
constexpr uint16_t StrongEncryptionBit = 0x0040;
constexpr uint16_t Utf8NameBit = Utf8NameFlag;

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;

// "Version made by": upper byte 3 = Unix (the mode sits in the high 16 bits of the external
// attributes), lower byte 30 = format version 3.0.
constexpr uint16_t VersionMadeByUnix = (3 << 8) | 30;
// The file types of a Unix mode in the high half of the external attributes (the values of
// Unix, whatever system writes them).
constexpr uint32_t UnixTypeMask = 0170000, UnixFolderType = 0040000, UnixRegularType = 0100000,
                   UnixLinkType = 0120000;

// One archive entry: every field that its local and its central header carry.
struct ZipEntry {
  std::string name;  // as stored: '/' separators, folder names end in '/'
  uint16_t versionMadeBy = VersionMadeByUnix;
  uint16_t versionNeeded = 10;
  uint16_t flags = 0;
  uint16_t method = MethodStored;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  // Full 64-bit values: the encoders put 0xFFFFFFFF and a Zip64 extra field (0x0001) where
  // a value does not fit its 32-bit field, and only then.
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  std::vector<uint8_t> localExtra;
  std::vector<uint8_t> centralExtra;
  std::string comment;
  uint16_t diskStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint64_t localHeaderOffset = 0;  // counted from the start of the file it is stored in

  bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

std::vector<uint8_t> EncodeLocalHeader(const ZipEntry& entry);   // fixed part, name, extra
std::vector<uint8_t> EncodeCentralHeader(const ZipEntry& entry);  // with name, extra, comment

// A 32-bit size or offset field holds 0xFFFFFFFF when the value is in the Zip64 extra field.
constexpr uint32_t Zip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t Zip64Marker16 = 0xFFFF;
constexpr uint16_t Zip64ExtraId = 0x0001;
// "Version needed to extract" of a record with Zip64 fields: format version 4.5.
constexpr uint16_t VersionNeededZip64 = 45;
constexpr size_t Zip64EndRecordBytes = 56;  // signature included, no extensible data
constexpr size_t Zip64LocatorBytes = 20;

inline bool NeedsZip64(uint64_t value) { return value >= Zip64Marker32; }
// The entry needs a Zip64 field in its local header: a size that does not fit 32 bits.
inline bool NeedsZip64Sizes(const ZipEntry& e) {
  return NeedsZip64(e.uncompressedSize) || NeedsZip64(e.compressedSize);
}

struct EndRecord {
  uint64_t entryCount = 0;
  uint64_t centralSize = 0;
  uint64_t centralOffset = 0;
  std::string comment;
  // A count, size or offset that does not fit the classic record (65,535 entries still do:
  // packages of that many always had a classic record alone).
  bool NeedsZip64() const {
    return entryCount > Zip64Marker16 || ovse::NeedsZip64(centralSize) || ovse::NeedsZip64(centralOffset);
  }
};
// The end of the archive as it is written at `at` (the file offset of its first byte): with
// Zip64 needed, the Zip64 end record and its locator, then the classic record (whose fields
// that do not fit hold 0xFFFF or 0xFFFFFFFF); else the classic record alone.
std::vector<uint8_t> EncodeEndRecord(const EndRecord& end, uint64_t at);

}  // namespace ovse
