#include "zip_reader.h"

#include <algorithm>
#include <optional>
#include <string>

#include "failure.h"
#include "le_bytes.h"

namespace ovse {

bool HasExtraBlock(const std::vector<uint8_t>& extra, uint16_t id) {
  // Blocks follow one another as id (2 bytes), data size (2 bytes), data: a block with 5 data
  // bytes moves p on by 9. Fewer than 4 bytes left, or a size that runs past the end, ends the
  // search.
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
      uint64_t end = p + EndRecordBytes + FixedPartAt<::EndRecord>(&tail[p]).commentLength;
      if (end == tail.size()) { at = p; break; }
      if (end < tail.size() && !at) at = p;
    }
  }
  if (!at) damaged("not a ZIP archive (no end of central directory record)");

  const uint8_t* e = &tail[*at];
  const ::EndRecord fixed = FixedPartAt<::EndRecord>(e);
  ZipDirectory dir;
  dir.endRecordOffset = tailStart + *at;
  uint16_t disk = fixed.diskNumber, centralDisk = fixed.centralDisk;
  uint16_t onDisk = fixed.entriesOnDisk;
  dir.end.entryCount = fixed.entries;
  dir.end.centralSize = fixed.centralSize;
  dir.end.centralOffset = fixed.centralOffset;
  uint16_t commentLength = fixed.commentLength;
  if (*at + EndRecordBytes + commentLength > tail.size()) damaged("archive comment is truncated");
  dir.end.comment.assign(reinterpret_cast<const char*>(e + EndRecordBytes), commentLength);

  uint64_t centralEnd = dir.endRecordOffset;
  uint64_t entriesOnDisk = onDisk;
  if (dir.endRecordOffset >= Zip64LocatorBytes) {
    uint8_t locator[Zip64LocatorBytes];
    in.ReadAt(dir.endRecordOffset - Zip64LocatorBytes, locator, sizeof locator);
    if (Get32(locator) == Zip64LocatorSignature) {
      const Zip64Locator l = FixedPartAt<Zip64Locator>(locator);
      if (l.endRecordOffset > dir.endRecordOffset - Zip64LocatorBytes - Zip64EndRecordBytes)
        damaged("the Zip64 end record locator is damaged");
      // The records' offsets count from the archive's start, which a package's front shifts
      // as it shifts the directory's: the Zip64 end record lies right in front of its locator.
      const uint64_t z64At = dir.endRecordOffset - Zip64LocatorBytes - Zip64EndRecordBytes;
      uint8_t record[Zip64EndRecordBytes];
      in.ReadAt(z64At, record, sizeof record);
      if (Get32(record) != Zip64EndRecordSignature) damaged("no Zip64 end record in front of its locator");
      const Zip64EndRecord z = FixedPartAt<Zip64EndRecord>(record);
      if (z.recordSize != Zip64EndRecordBytes - 12) damaged("a Zip64 end record with extensible data");
      if (l.endRecordDisk != 0 || l.disks != 1 || z.diskNumber != 0 || z.centralDisk != 0)
        damaged("a multi-part (spanned) archive");
      dir.zip64 = true;
      dir.end.entryCount = z.entries;
      dir.end.centralSize = z.centralSize;
      dir.end.centralOffset = z.centralOffset;
      entriesOnDisk = z.entriesOnDisk;
      centralEnd = z64At;
    }
  }
  if (disk != 0 || centralDisk != 0 || entriesOnDisk != dir.end.entryCount)
    damaged("a multi-part (spanned) archive");

  if (dir.end.centralSize > centralEnd) damaged("central directory size is damaged");
  const uint64_t centralStart = centralEnd - dir.end.centralSize;
  if (centralStart < dir.end.centralOffset) damaged("central directory offset is damaged");
  dir.offsetShift = centralStart - dir.end.centralOffset;

  std::vector<uint8_t> central = in.ReadAt(centralStart, dir.end.centralSize);
  size_t p = 0;
  for (uint64_t i = 0; i < dir.end.entryCount; ++i) {
    if (p + CentralHeaderBytes > central.size() || Get32(&central[p]) != CentralHeaderSignature)
      damaged("central directory is damaged at entry " + std::to_string(i + 1));
    const uint8_t* h = &central[p];
    const CentralFileHeader c = FixedPartAt<CentralFileHeader>(h);
    ZipEntry z;
    z.versionMadeBy = c.versionMadeBy;
    z.versionNeeded = c.versionNeeded;
    z.flags = c.flags;
    z.method = c.method;
    z.dosTime = c.time;
    z.dosDate = c.date;
    z.crc = c.crc32;
    z.compressedSize = c.compressedSize;
    z.uncompressedSize = c.uncompressedSize;
    size_t nameLength = c.nameLength, extraLength = c.extraLength, commentLen = c.commentLength;
    z.diskStart = c.diskNumberStart;
    z.internalAttributes = c.internalAttributes;
    z.externalAttributes = c.externalAttributes;
    z.localHeaderOffset = c.localHeaderOffset;
    size_t end = p + CentralHeaderBytes + nameLength + extraLength + commentLen;
    if (end > central.size()) damaged("central directory is damaged at entry " + std::to_string(i + 1));
    const char* v = reinterpret_cast<const char*>(h + CentralHeaderBytes);
    z.name.assign(v, nameLength);
    z.centralExtra.assign(h + CentralHeaderBytes + nameLength,
                          h + CentralHeaderBytes + nameLength + extraLength);
    z.comment.assign(v + nameLength + extraLength, commentLen);
    uint64_t values[3] = {z.uncompressedSize, z.compressedSize, z.localHeaderOffset};
    if (!TakeZip64Values(z.centralExtra.data(), static_cast<unsigned>(z.centralExtra.size()), values, 3))
      damaged("entry " + std::to_string(i + 1) + " lacks a value of its Zip64 extra field");
    z.uncompressedSize = values[0];
    z.compressedSize = values[1];
    z.localHeaderOffset = values[2];
    dir.entries.push_back(std::move(z));
    p = end;
  }
  if (p != central.size()) damaged("central directory holds more records than the end record counts");
  return dir;
}

void LocalSizes(const LocalHeaderInfo& local, uint64_t& uncompressed, uint64_t& compressed) {
  uint64_t values[2] = {local.fixed.uncompressedSize, local.fixed.compressedSize};
  // A local header's Zip64 field holds both sizes once either needs it.
  if (values[0] == Zip64Marker || values[1] == Zip64Marker) values[0] = values[1] = Zip64Marker;
  if (!TakeZip64Values(local.extra.data(), static_cast<unsigned>(local.extra.size()), values, 2))
    throw Failure("the local header of \"" + local.name + "\" lacks a value of its Zip64 extra field");
  uncompressed = values[0];
  compressed = values[1];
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
  info.fixed = FixedPartAt<LocalFileHeader>(h);
  // These lengths must come from the local header, since its extra field may differ in size from
  // the central one.
  size_t nameLength = info.fixed.nameLength, extraLength = info.fixed.extraLength;
  std::vector<uint8_t> rest = in.ReadAt(offset + LocalHeaderBytes, nameLength + extraLength);
  info.name.assign(rest.begin(), rest.begin() + static_cast<long>(nameLength));
  info.extra.assign(rest.begin() + static_cast<long>(nameLength), rest.end());
  // For a header at 1,000 with a 5-byte name and 28 extra bytes: 1,000 + 30 + 5 + 28 = 1,063.
  info.dataOffset = offset + LocalHeaderBytes + nameLength + extraLength;
  return info;
}

}  // namespace ovse
