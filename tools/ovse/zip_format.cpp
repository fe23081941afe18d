// Encoding of the ZIP records: a signature, the fixed part as the engine reads it, then the
// variable fields.
#include "zip_format.h"

#include "le_bytes.h"

namespace ovse {

std::vector<uint8_t> EncodeLocalHeader(const ZipEntry& e) {
  // The values are matched to the record's fields by position, so their order must follow
  // LocalFileHeader. Name and extra field must each fit a 16-bit length.
  const LocalFileHeader fixed{e.versionNeeded, e.flags, e.method, e.dosTime, e.dosDate, e.crc,
                              e.compressedSize, e.uncompressedSize,
                              static_cast<uint16_t>(e.name.size()),
                              static_cast<uint16_t>(e.localExtra.size())};
  std::vector<uint8_t> out;
  out.reserve(LocalHeaderBytes + e.name.size() + e.localExtra.size());
  // The extra field has no marker of its own; a reader finds it by skipping the name's length, so
  // this order is fixed. A 5-byte name without extra gives 30 + 5 = 35 bytes.
  ByteSink s(out);
  s.U32(LocalHeaderSignature);
  s.Bytes(&fixed, sizeof fixed);
  s.Bytes(e.name);
  s.Bytes(e.localExtra);
  return out;
}

std::vector<uint8_t> EncodeCentralHeader(const ZipEntry& e) {
  // The extra field here is centralExtra, which may differ in content and length from the one in
  // the local header.
  const CentralFileHeader fixed{e.versionMadeBy, e.versionNeeded, e.flags, e.method, e.dosTime,
                                e.dosDate, e.crc, e.compressedSize, e.uncompressedSize,
                                static_cast<uint16_t>(e.name.size()),
                                static_cast<uint16_t>(e.centralExtra.size()),
                                static_cast<uint16_t>(e.comment.size()), e.diskStart,
                                e.internalAttributes, e.externalAttributes, e.localHeaderOffset};
  std::vector<uint8_t> out;
  out.reserve(CentralHeaderBytes + e.name.size() + e.centralExtra.size() + e.comment.size());
  ByteSink s(out);
  s.U32(CentralHeaderSignature);
  s.Bytes(&fixed, sizeof fixed);
  s.Bytes(e.name);
  s.Bytes(e.centralExtra);
  s.Bytes(e.comment);
  return out;
}

// Inside this namespace EndRecord means the struct with the comment string; ::EndRecord is the
// engine's fixed part. ReadZipDirectory refuses a record whose two entry counts differ.
std::vector<uint8_t> EncodeEndRecord(const EndRecord& end) {
  // One disk: this one holds the whole central directory.
  const ::EndRecord fixed{0, 0, end.entryCount, end.entryCount, end.centralSize,
                          end.centralOffset, static_cast<uint16_t>(end.comment.size())};
  std::vector<uint8_t> out;
  ByteSink s(out);
  s.U32(EndRecordSignature);
  s.Bytes(&fixed, sizeof fixed);
  s.Bytes(end.comment);
  return out;
}

}  // namespace ovse
