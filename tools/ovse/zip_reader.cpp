#include "zip_reader.h"

#include <algorithm>
#include <optional>
#include <string>

#include "failure.h"
#include "le_bytes.h"

namespace ovse {

bool HasExtraBlock(const std::vector<uint8_t>& extra, uint16_t id) {
  for (size_t p = 0; p + 4 <= extra.size();) {
    if (Get16(&extra[p]) == id) return true;
    p += 4 + Get16(&extra[p + 2]);
  }
  return false;
}

ZipDirectory ReadZipDirectory(const InputFile& in, uint64_t endRecordAt) {
  const std::string file = in.Path().string();
  auto damaged = [&](const std::string& why) { throw Failure(file + ": " + why); };
  const uint64_t size = in.Size();
  if (size < EndRecordBytes) damaged("not a ZIP archive (no end of central directory record)");

  // The end record lies in the last 22 + 65,535 bytes (its comment is at most that long).
  const uint64_t tailStart = size - std::min<uint64_t>(size, EndRecordBytes + 0xFFFF);
  std::vector<uint8_t> tail = in.ReadAt(tailStart, static_cast<size_t>(size - tailStart));
  std::optional<size_t> at;
  if (endRecordAt != 0) {
    if (endRecordAt < tailStart || endRecordAt + EndRecordBytes > size ||
        Get32(&tail[endRecordAt - tailStart]) != EndRecordSignature)
      damaged("no end of central directory record at offset " + std::to_string(endRecordAt));
    at = static_cast<size_t>(endRecordAt - tailStart);
  } else {
    // Prefer a record whose comment ends exactly at the end of the file.
    for (size_t p = tail.size() - EndRecordBytes + 1; p-- > 0;) {
      if (Get32(&tail[p]) != EndRecordSignature) continue;
      uint64_t end = p + EndRecordBytes + Get16(&tail[p + 20]);
      if (end == tail.size()) { at = p; break; }
      if (end < tail.size() && !at) at = p;
    }
  }
  if (!at) damaged("not a ZIP archive (no end of central directory record)");

  const uint8_t* e = &tail[*at];
  ZipDirectory dir;
  dir.endRecordOffset = tailStart + *at;
  uint16_t disk = Get16(e + 4), centralDisk = Get16(e + 6);
  uint16_t onDisk = Get16(e + 8);
  dir.end.entryCount = Get16(e + 10);
  dir.end.centralSize = Get32(e + 12);
  dir.end.centralOffset = Get32(e + 16);
  uint16_t commentLength = Get16(e + 20);
  if (*at + EndRecordBytes + commentLength > tail.size()) damaged("archive comment is truncated");
  dir.end.comment.assign(reinterpret_cast<const char*>(e + EndRecordBytes), commentLength);

  if (*at >= 20 && Get32(&tail[*at - 20]) == Zip64LocatorSignature)
    damaged("a Zip64 archive; the extractor reads only 32-bit ZIP archives");
  if (dir.end.entryCount == 0xFFFF || dir.end.centralSize == 0xFFFFFFFF ||
      dir.end.centralOffset == 0xFFFFFFFF)
    damaged("a Zip64 archive; the extractor reads only 32-bit ZIP archives");
  if (disk != 0 || centralDisk != 0 || onDisk != dir.end.entryCount)
    damaged("a multi-part (spanned) archive");

  const uint64_t centralEnd = dir.endRecordOffset;
  if (uint64_t{dir.end.centralSize} > centralEnd) damaged("central directory size is damaged");
  const uint64_t centralStart = centralEnd - dir.end.centralSize;
  if (centralStart < dir.end.centralOffset) damaged("central directory offset is damaged");
  dir.offsetShift = centralStart - dir.end.centralOffset;

  std::vector<uint8_t> central = in.ReadAt(centralStart, dir.end.centralSize);
  size_t p = 0;
  for (unsigned i = 0; i < dir.end.entryCount; ++i) {
    if (p + CentralHeaderBytes > central.size() || Get32(&central[p]) != CentralHeaderSignature)
      damaged("central directory is damaged at entry " + std::to_string(i + 1));
    const uint8_t* h = &central[p];
    ZipEntry z;
    z.versionMadeBy = Get16(h + 4);
    z.versionNeeded = Get16(h + 6);
    z.flags = Get16(h + 8);
    z.method = Get16(h + 10);
    z.dosTime = Get16(h + 12);
    z.dosDate = Get16(h + 14);
    z.crc = Get32(h + 16);
    z.compressedSize = Get32(h + 20);
    z.uncompressedSize = Get32(h + 24);
    size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLen = Get16(h + 32);
    z.diskStart = Get16(h + 34);
    z.internalAttributes = Get16(h + 36);
    z.externalAttributes = Get32(h + 38);
    z.localHeaderOffset = Get32(h + 42);
    size_t end = p + CentralHeaderBytes + nameLength + extraLength + commentLen;
    if (end > central.size()) damaged("central directory is damaged at entry " + std::to_string(i + 1));
    const char* v = reinterpret_cast<const char*>(h + CentralHeaderBytes);
    z.name.assign(v, nameLength);
    z.centralExtra.assign(h + CentralHeaderBytes + nameLength,
                          h + CentralHeaderBytes + nameLength + extraLength);
    z.comment.assign(v + nameLength + extraLength, commentLen);
    dir.entries.push_back(std::move(z));
    p = end;
  }
  if (p != central.size()) damaged("central directory holds more records than the end record counts");
  return dir;
}

LocalHeaderInfo ReadLocalHeader(const InputFile& in, uint64_t offset) {
  if (offset + LocalHeaderBytes > in.Size())
    throw Failure(in.Path().string() + ": local header at " + std::to_string(offset) +
                  " lies beyond the end of the file");
  uint8_t h[LocalHeaderBytes];
  in.ReadAt(offset, h, sizeof h);
  if (Get32(h) != LocalHeaderSignature)
    throw Failure(in.Path().string() + ": no local header at offset " + std::to_string(offset));
  LocalHeaderInfo info;
  info.flags = Get16(h + 6);
  info.method = Get16(h + 8);
  info.crc = Get32(h + 14);
  info.compressedSize = Get32(h + 18);
  info.uncompressedSize = Get32(h + 22);
  size_t nameLength = Get16(h + 26), extraLength = Get16(h + 28);
  std::vector<uint8_t> rest = in.ReadAt(offset + LocalHeaderBytes, nameLength + extraLength);
  info.name.assign(rest.begin(), rest.begin() + static_cast<long>(nameLength));
  info.extra.assign(rest.begin() + static_cast<long>(nameLength), rest.end());
  info.dataOffset = offset + LocalHeaderBytes + nameLength + extraLength;
  return info;
}

}  // namespace ovse
