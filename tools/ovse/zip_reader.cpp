/*
 * Reads an archive from its end: ReadZipDirectory finds the end record in the file's tail, places
 * the central directory directly in front of it and turns each central header into a ZipEntry.
 * ReadLocalHeader is a separate step for one entry, needed to learn where its data begins. Entries
 * keep their offsets as stored, so a caller adds offsetShift to get the position to pass to
 * ReadLocalHeader. Damage is reported by throwing Failure, so no partial directory is returned.
 */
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
  // The tail read below therefore holds at least one whole record, and the search's start position
  // cannot wrap.
  if (size < EndRecordBytes) damaged("not a ZIP archive (no end of central directory record)");

  // The end record lies in the last 22 + 65,535 bytes (its comment is at most that long).
  const uint64_t tailStart = size - std::min<uint64_t>(size, EndRecordBytes + 0xFFFF);
  std::vector<uint8_t> tail = in.ReadAt(tailStart, static_cast<size_t>(size - tailStart));
  std::optional<size_t> at;
  // Zero means "search for it". A given offset must lie in the tail as well, and is tested before
  // it is used as an index.
  if (endRecordAt != 0) {
    if (endRecordAt < tailStart || endRecordAt + EndRecordBytes > size ||
        Get32(&tail[endRecordAt - tailStart]) != EndRecordSignature)
      damaged("no end of central directory record at offset " + std::to_string(endRecordAt));
    at = static_cast<size_t>(endRecordAt - tailStart);
  } else {
    // Prefer a record whose comment ends exactly at the end of the file.
    for (size_t p = tail.size() - EndRecordBytes + 1; p-- > 0;) {
      // The scan runs backwards from the last position where a whole record fits, down to and
      // including 0.
      if (Get32(&tail[p]) != EndRecordSignature) continue;
      uint64_t end = p + EndRecordBytes + FixedPartAt<::EndRecord>(&tail[p]).commentLength;
      if (end == tail.size()) { at = p; break; }
      // Second choice, for a file with bytes after the archive: the first such record met, the one
      // nearest the end, is kept while the scan goes on for an exact match. In a 100-byte tail, a
      // record at 70 with an 8-byte comment is exact (70 + 22 + 8); with a 3-byte comment it is
      // only a fallback. One whose comment overruns the tail is passed over.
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
  // Matters for an offset given by the caller; the search has already passed over such records.
  if (*at + EndRecordBytes + commentLength > tail.size()) damaged("archive comment is truncated");
  dir.end.comment.assign(reinterpret_cast<const char*>(e + EndRecordBytes), commentLength);

  // The Zip64 locator is 20 bytes long and sits directly before the end record.
  if (*at >= 20 && Get32(&tail[*at - 20]) == Zip64LocatorSignature)
    damaged("a Zip64 archive; the extractor reads only 32-bit ZIP archives");
  // A field of all ones means that the real value is in the Zip64 record.
  if (dir.end.entryCount == 0xFFFF || dir.end.centralSize == 0xFFFFFFFF ||
      dir.end.centralOffset == 0xFFFFFFFF)
    damaged("a Zip64 archive; the extractor reads only 32-bit ZIP archives");
  if (disk != 0 || centralDisk != 0 || onDisk != dir.end.entryCount)
    damaged("a multi-part (spanned) archive");

  // The directory is taken to end where the end record begins, whatever offset is stored. With the
  // record at 1,500, a size of 200 and a stored offset of 1,000, it starts at 1,300 and the shift
  // is 300. Both comparisons keep the unsigned subtractions from wrapping.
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
    // The variable fields are checked as one sum before any is copied; they follow the fixed part
    // as name, extra field, comment.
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
  // Count and size must agree exactly. An empty archive passes with both at 0.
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
