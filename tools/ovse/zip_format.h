// The ZIP records the package's archive is made of (local file header, central directory file
// header, end of central directory record) and how one entry's fields are laid out in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovse {

constexpr uint32_t LocalHeaderSignature = 0x04034B50;    // PK 03 04
constexpr uint32_t CentralHeaderSignature = 0x02014B50;  // PK 01 02
constexpr uint32_t EndRecordSignature = 0x06054B50;      // PK 05 06
constexpr uint32_t DataDescriptorSignature = 0x08074B50; // PK 07 08
constexpr uint32_t Zip64EndRecordSignature = 0x06064B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;

constexpr size_t LocalHeaderBytes = 30;    // fixed part, signature included
constexpr size_t CentralHeaderBytes = 46;
constexpr size_t EndRecordBytes = 22;

// General purpose bit flag.
constexpr uint16_t EncryptedBit = 0x0001;
constexpr uint16_t DataDescriptorBit = 0x0008;
constexpr uint16_t StrongEncryptionBit = 0x0040;
constexpr uint16_t Utf8NameBit = 0x0800;

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;

// "Version made by": upper byte 3 = Unix (the mode sits in the high 16 bits of the external
// attributes), lower byte 30 = format version 3.0.
constexpr uint16_t VersionMadeByUnix = (3 << 8) | 30;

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
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  std::vector<uint8_t> localExtra;
  std::vector<uint8_t> centralExtra;
  std::string comment;
  uint16_t diskStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;  // counted from the start of the file it is stored in

  bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

std::vector<uint8_t> EncodeLocalHeader(const ZipEntry& entry);   // fixed part, name, extra
std::vector<uint8_t> EncodeCentralHeader(const ZipEntry& entry);  // with name, extra, comment

struct EndRecord {
  uint16_t entryCount = 0;
  uint32_t centralSize = 0;
  uint32_t centralOffset = 0;
  std::string comment;
};
std::vector<uint8_t> EncodeEndRecord(const EndRecord& end);

}  // namespace ovse
