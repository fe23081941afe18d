// Encoding of the ZIP records: a signature, the fixed part as the engine reads it, then the
// variable fields.
#include "zip_format.h"

#include "le_bytes.h"

#include <initializer_list>
#include "failure.h"

namespace ovse {

namespace {

uint32_t Field32(uint64_t value) { return NeedsZip64(value) ? Zip64Marker32 : static_cast<uint32_t>(value); }

void U64(ByteSink& s, uint64_t v) {
  s.U32(static_cast<uint32_t>(v));
  s.U32(static_cast<uint32_t>(v >> 32));
}

// The Zip64 extra field with the given values, in the order the format fixes (uncompressed
// size, compressed size, local header offset); empty when none is given.
std::vector<uint8_t> Zip64Extra(std::initializer_list<uint64_t> values) {
  std::vector<uint8_t> out;
  if (values.size() == 0) return out;
  ByteSink s(out);
  s.U16(Zip64ExtraId);
  s.U16(static_cast<uint16_t>(8 * values.size()));
  for (uint64_t v : values) U64(s, v);
  return out;
}

uint16_t VersionNeeded(const ZipEntry& e, bool zip64) {
  return zip64 && e.versionNeeded < VersionNeededZip64 ? VersionNeededZip64 : e.versionNeeded;
}

uint16_t ExtraLength(size_t zip64, size_t rest) {
  if (zip64 + rest > 0xFFFF) throw Failure("an extra field over 65,535 bytes");
  return static_cast<uint16_t>(zip64 + rest);
}

}  // namespace

std::vector<uint8_t> EncodeLocalHeader(const ZipEntry& e) {
  // A local header's Zip64 field holds both sizes, or is absent.
  const bool zip64 = NeedsZip64Sizes(e);
  std::vector<uint8_t> extra64 = zip64 ? Zip64Extra({e.uncompressedSize, e.compressedSize}) : std::vector<uint8_t>{};
  const LocalFileHeader fixed{VersionNeeded(e, zip64), e.flags, e.method, e.dosTime, e.dosDate, e.crc,
                              zip64 ? Zip64Marker32 : static_cast<uint32_t>(e.compressedSize),
                              zip64 ? Zip64Marker32 : static_cast<uint32_t>(e.uncompressedSize),
                              static_cast<uint16_t>(e.name.size()), ExtraLength(extra64.size(), e.localExtra.size())};
  std::vector<uint8_t> out;
  out.reserve(LocalHeaderBytes + e.name.size() + extra64.size() + e.localExtra.size());
  ByteSink s(out);
  s.U32(LocalHeaderSignature);
  s.Bytes(&fixed, sizeof fixed);
  s.Bytes(e.name);
  s.Bytes(extra64);
  s.Bytes(e.localExtra);
  return out;
}

std::vector<uint8_t> EncodeCentralHeader(const ZipEntry& e) {
  // A central record's Zip64 field holds just the values that do not fit.
  std::vector<uint64_t> big;
  for (uint64_t v : {e.uncompressedSize, e.compressedSize, e.localHeaderOffset})
    if (NeedsZip64(v)) big.push_back(v);
  std::vector<uint8_t> extra64;
  if (!big.empty()) {
    ByteSink s(extra64);
    s.U16(Zip64ExtraId);
    s.U16(static_cast<uint16_t>(8 * big.size()));
    for (uint64_t v : big) U64(s, v);
  }
  const CentralFileHeader fixed{e.versionMadeBy, VersionNeeded(e, !big.empty()), e.flags, e.method, e.dosTime,
                                e.dosDate, e.crc, Field32(e.compressedSize), Field32(e.uncompressedSize),
                                static_cast<uint16_t>(e.name.size()),
                                ExtraLength(extra64.size(), e.centralExtra.size()),
                                static_cast<uint16_t>(e.comment.size()), e.diskStart,
                                e.internalAttributes, e.externalAttributes, Field32(e.localHeaderOffset)};
  std::vector<uint8_t> out;
  out.reserve(CentralHeaderBytes + e.name.size() + extra64.size() + e.centralExtra.size() + e.comment.size());
  ByteSink s(out);
  s.U32(CentralHeaderSignature);
  s.Bytes(&fixed, sizeof fixed);
  s.Bytes(e.name);
  s.Bytes(extra64);
  s.Bytes(e.centralExtra);
  s.Bytes(e.comment);
  return out;
}

std::vector<uint8_t> EncodeEndRecord(const EndRecord& end, uint64_t at) {
  std::vector<uint8_t> out;
  ByteSink s(out);
  const bool zip64 = end.NeedsZip64();
  if (zip64) {
    s.U32(Zip64EndRecordSignature);
    U64(s, Zip64EndRecordBytes - 12);  // the record's size behind this field
    s.U16(VersionMadeByUnix);
    s.U16(VersionNeededZip64);
    s.U32(0);  // this disk
    s.U32(0);  // the disk with the central directory
    U64(s, end.entryCount);  // on this disk
    U64(s, end.entryCount);
    U64(s, end.centralSize);
    U64(s, end.centralOffset);
    s.U32(Zip64LocatorSignature);
    s.U32(0);   // the disk with the Zip64 end record
    U64(s, at);
    s.U32(1);   // disks in all
  }
  // One disk: this one holds the whole central directory.
  const uint16_t count = end.entryCount > Zip64Marker16 ? Zip64Marker16 : static_cast<uint16_t>(end.entryCount);
  const ::EndRecord fixed{0, 0, count, count, Field32(end.centralSize), Field32(end.centralOffset),
                          static_cast<uint16_t>(end.comment.size())};
  s.U32(EndRecordSignature);
  s.Bytes(&fixed, sizeof fixed);
  s.Bytes(end.comment);
  return out;
}

}  // namespace ovse
