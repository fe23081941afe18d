// Encoding of the ZIP records; the field order is the ZIP application note's.
#include "zip_format.h"

#include "le_bytes.h"

namespace ovse {

std::vector<uint8_t> EncodeLocalHeader(const ZipEntry& e) {
  std::vector<uint8_t> out;
  out.reserve(LocalHeaderBytes + e.name.size() + e.localExtra.size());
  ByteSink s(out);
  s.U32(LocalHeaderSignature);
  s.U16(e.versionNeeded);
  s.U16(e.flags);
  s.U16(e.method);
  s.U16(e.dosTime);
  s.U16(e.dosDate);
  s.U32(e.crc);
  s.U32(e.compressedSize);
  s.U32(e.uncompressedSize);
  s.U16(static_cast<uint16_t>(e.name.size()));
  s.U16(static_cast<uint16_t>(e.localExtra.size()));
  s.Bytes(e.name);
  s.Bytes(e.localExtra);
  return out;
}

std::vector<uint8_t> EncodeCentralHeader(const ZipEntry& e) {
  std::vector<uint8_t> out;
  out.reserve(CentralHeaderBytes + e.name.size() + e.centralExtra.size() + e.comment.size());
  ByteSink s(out);
  s.U32(CentralHeaderSignature);
  s.U16(e.versionMadeBy);
  s.U16(e.versionNeeded);
  s.U16(e.flags);
  s.U16(e.method);
  s.U16(e.dosTime);
  s.U16(e.dosDate);
  s.U32(e.crc);
  s.U32(e.compressedSize);
  s.U32(e.uncompressedSize);
  s.U16(static_cast<uint16_t>(e.name.size()));
  s.U16(static_cast<uint16_t>(e.centralExtra.size()));
  s.U16(static_cast<uint16_t>(e.comment.size()));
  s.U16(e.diskStart);
  s.U16(e.internalAttributes);
  s.U32(e.externalAttributes);
  s.U32(e.localHeaderOffset);
  s.Bytes(e.name);
  s.Bytes(e.centralExtra);
  s.Bytes(e.comment);
  return out;
}

std::vector<uint8_t> EncodeEndRecord(const EndRecord& end) {
  std::vector<uint8_t> out;
  ByteSink s(out);
  s.U32(EndRecordSignature);
  s.U16(0);  // this disk
  s.U16(0);  // disk of the central directory
  s.U16(end.entryCount);
  s.U16(end.entryCount);
  s.U32(end.centralSize);
  s.U32(end.centralOffset);
  s.U16(static_cast<uint16_t>(end.comment.size()));
  s.Bytes(end.comment);
  return out;
}

}  // namespace ovse
