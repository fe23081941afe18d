// The archive walk and the extraction of one entry. The archive is read forward from the first
// byte behind the stub, one record at a time, never past the end record; the central directory
// is passed over (its Unix modes noted). With the end record known it is also read ahead, one
// record for each local entry, which must agree with it: what the stub writes is what every
// reader of the directory lists. Nothing behind the end record is looked at.
#include "archive_walk.h"

#include <string.h>

#include "../core/charset.h"
#include "../core/crc32.h"
#include "../core/crew.h"
#include "../core/data_path.h"
#include "../core/events.h"
#include "../core/inflate/inflate.h"
#include "../package/messages.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "../platform/platform.h"
#include "target_path.h"
#include "unix_modes.h"

namespace {

// The walk's read-ahead (WalkState::recordBlock): on Linux, while the walk alone reads the
// package from its position. Not in the Windows images, for want of room.
#ifdef _WIN32
constexpr bool RecordReadAhead = false;
#else
constexpr bool RecordReadAhead = true;
#endif

bool ReadsAhead(const WalkState& w) { return RecordReadAhead && w.recordBlock != nullptr; }
unsigned Ahead(const WalkState& w) { return static_cast<unsigned>(w.recordFill - w.recordNext); }

// Up to `count` (at most DataBlockBytes) bytes at the walk's position; fewer only at the file's
// end, or -1 when the read failed. Ahead, the block's tail moves to its front and one read fills
// it up behind: one read for many records.
int ReadUpTo(WalkState& w, void* buffer, unsigned count) {
  if (!ReadsAhead(w)) return FsRead(w.packageHandle, buffer, static_cast<uint16_t>(count));
  if (Ahead(w) < count) {
    unsigned kept = Ahead(w);
    memmove(w.recordBlock, w.recordBlock + w.recordNext, kept);
    w.recordNext = 0;
    w.recordFill = static_cast<uint16_t>(kept);
    int got = FsRead(w.packageHandle, w.recordBlock + kept, static_cast<uint16_t>(DataBlockBytes - kept));
    if (got > 0) {
      w.recordFill = static_cast<uint16_t>(kept + static_cast<unsigned>(got));
      w.recordAt += static_cast<uint32_t>(got);
    }
  }
  if (count > Ahead(w)) count = Ahead(w);
  memcpy(buffer, w.recordBlock + w.recordNext, count);
  w.recordNext = static_cast<uint16_t>(w.recordNext + count);
  return static_cast<int>(count);
}

// Reads exactly `count` bytes of the package, or reports the short read.
void ReadExactly(WalkState& w, void* buffer, uint16_t count) {
  if (ReadUpTo(w, buffer, count) != count) ReportReadError(w);
}

// The walk's position in the package: the file's, less what is read ahead.
uint32_t WalkPosition(WalkState& w) {
  if (ReadsAhead(w)) return w.recordAt - Ahead(w);
  return static_cast<uint32_t>(FsSeek(w.packageHandle, 0, 1));
}

[[noreturn]] void ReportInvalidHeader(WalkState& w) { Fail(w, MessageText(MsgInvalidHeader)); }

bool EndRecordKnown(const WalkState& w) { return w.archiveEnd != 0x7FFFFFFFu; }

// Whether Zip64 records are read: 64-bit entry sizes from the headers' Zip64 fields, the Zip64
// end record's count. Every image reads them; without, a 0xFFFFFFFF field would be taken as
// it stands and fail.
constexpr bool Zip64Records = true;

// The entry's values from its header's fields and, for each at 0xFFFFFFFF, its Zip64 field
// (TakeZip64Values): the uncompressed size first, then the compressed size and the local
// header's offset, which lie inside the package (below 2^31) or the archive is damaged.
void TakeSizes(WalkState& w, const uint8_t* extra, unsigned extraLength, uint64_t* values, unsigned count);

// The current entry's uncompressed size and the bytes of its data descriptor (bit 3).
uint64_t EntrySize(const WalkState& w) { return Zip64Records ? w.entrySize : w.LocalHeader.uncompressedSize; }
unsigned DescriptorBytes(const WalkState& w) { return Zip64Records ? w.descriptorBytes : 16; }
// MsgInvalidHeader naming the current entry (EntryPath, as read).
[[noreturn]] void ReportInvalidEntry(WalkState& w) {
  plat::wsprintf(w.formatBuffer, FormatBufferBytes, MessageText(MsgInvalidEntry), MessageText(MsgInvalidHeader),
                 ShownName(w, w.EntryPath));
  Fail(w, w.formatBuffer);
}

// Forward only and never past the end record: a distance of 2^31 or more would be a negative
// 32-bit seek, back onto the same header. An empty field (most extra fields and comments)
// moves nothing and costs no call.
void SkipForward(WalkState& w, uint32_t distance) {
  if (distance == 0) return;
  if (ReadsAhead(w)) {
    // Within what is read ahead no call is made; beyond it the file moves on from its
    // position, which lies behind those bytes.
    if (distance <= Ahead(w)) {
      w.recordNext = static_cast<uint16_t>(w.recordNext + distance);
      if (WalkPosition(w) > w.archiveEnd) ReportInvalidHeader(w);
      return;
    }
    distance -= Ahead(w);
    w.recordNext = w.recordFill = 0;
  }
  int32_t forward = static_cast<int32_t>(distance);
  int32_t at;
  if (forward < 0 || static_cast<uint32_t>(at = FsSeek(w.packageHandle, forward, 1)) > w.archiveEnd)
    ReportInvalidHeader(w);
  if (RecordReadAhead) w.recordAt = static_cast<uint32_t>(at);
}

void SeekTo(WalkState& w, uint32_t position) {
  int32_t to = static_cast<int32_t>(position);
  if (to < 0 || FsSeek(w.packageHandle, to, 0) != to) ReportInvalidHeader(w);
  if (RecordReadAhead) {
    w.recordNext = w.recordFill = 0;
    w.recordAt = position;
  }
}

// From here on the walk reads ahead (Linux): the records are read in blocks of DataBlockBytes
// into recordBlock (the OutputBuffer, which a walk whose crew writes, or that has passed its
// last entry, leaves unused).
void BeginReadAhead(WalkState& w) {
  if (!RecordReadAhead || w.recordBlock) return;
  int32_t at = FsSeek(w.packageHandle, 0, 1);
  if (at < 0) Fail(w, MessageText(MsgIoError));
  w.recordAt = static_cast<uint32_t>(at);
  w.recordNext = w.recordFill = 0;
  w.recordBlock = w.OutputBuffer;
}

// The walk reads its entry's data itself (an entry behind a central record): the file goes
// back to the walk's position and the block to the data path.
void EndReadAhead(WalkState& w) {
  if (!ReadsAhead(w)) return;
  SeekTo(w, WalkPosition(w));
  w.recordBlock = nullptr;
}

// The record's kind behind its "PK" (LocalRecordKind, CentralRecordKind, EndRecordKind), or
// MsgInvalidHeader.
uint16_t ReadSignature(WalkState& w) {
  uint32_t signature;  // little-endian: "PK" in the low half
  ReadExactly(w, &signature, 4);
  if (static_cast<uint16_t>(signature) != 0x4B50) ReportInvalidHeader(w);
  return static_cast<uint16_t>(signature >> 16);
}

// A central record behind its signature: the fixed part, the name (into `name`, by the extra
// field), the comment passed over. Returns the bytes of the extra field read (ReadEntryName).
unsigned ReadCentralRecord(WalkState& w, CentralFileHeader& central, char* name) {
  ReadExactly(w, &central, sizeof central);
  unsigned extraSeen = ReadEntryName(w, central.nameLength, central.extraLength, name, central.flags);
  SkipForward(w, central.commentLength);
  return extraSeen;
}

// MatchCentralRecord: the local entry (its name in EntryPath, the file at its data) against
// the central record at the cursor, which must name this header and hold the same name and,
// without bit 3, the same crc-32 and sizes; else MsgInvalidEntry naming it. A streamed entry
// (bit 3, and a crc-32 or compressed size of 0 in its local header: its writer did not know
// them yet) takes both from the record, as every unzip tool does. Without the end record the
// directory cannot be found: a streamed entry is damaged, any other goes unchecked.

// Where the current entry's data (the file's position) and its local header lie; false when
// the directory cannot be found.
bool LocateEntry(WalkState& w, bool streamed, uint32_t& data, uint32_t& local) {
  if (!EndRecordKnown(w)) {
    if (streamed) ReportInvalidHeader(w);
    return false;
  }
  const LocalFileHeader& h = w.LocalHeader;
  data = WalkPosition(w);
  // The extra field is read, not skipped: its end is bound here.
  if (data > w.archiveEnd) ReportInvalidHeader(w);
  local = data - 30 - h.nameLength - h.extraLength;
  return true;
}

// The record read (its name in EntryPathAnsi, its extra field's first `extraLength` bytes at
// `extra`) against the entry at `local`: a streamed entry takes its crc-32 and sizes from it;
// one that disagrees is MsgInvalidEntry. Sizes and offset are compared as 64-bit values, each
// from the record's field or its Zip64 field.
void CompareWithRecord(WalkState& w, CentralFileHeader& central, const uint8_t* extra, unsigned extraLength,
                       uint32_t local, bool streamed) {
  LocalFileHeader& h = w.LocalHeader;
  if (!Zip64Records) {
    if (streamed) memcpy(&h.crc32, &central.crc32, 12);  // crc-32 and both sizes
    if (central.localHeaderOffset != local || memcmp(w.EntryPathAnsi, w.EntryPath, plat::lstrlen(w.EntryPath) + 1) != 0 ||
        (!(h.flags & DataDescriptorFlag) && memcmp(&h.crc32, &central.crc32, 12) != 0))
      ReportInvalidEntry(w);
    return;
  }
  uint64_t values[3] = {central.uncompressedSize, central.compressedSize, central.localHeaderOffset};
  TakeSizes(w, extra, extraLength, values, 3);
  central.compressedSize = static_cast<uint32_t>(values[1]);
  if (streamed) {
    memcpy(&h.crc32, &central.crc32, 8);  // crc-32 and compressed size
    w.entrySize = values[0];
  }
  if (values[2] != local || memcmp(w.EntryPathAnsi, w.EntryPath, plat::lstrlen(w.EntryPath) + 1) != 0 ||
      (!(h.flags & DataDescriptorFlag) && (memcmp(&h.crc32, &central.crc32, 8) != 0 || values[0] != w.entrySize)))
    ReportInvalidEntry(w);
}

#ifdef _WIN32
// The record read where it lies, a few calls for each entry: the Windows images have no room
// for the read-ahead below.
void MatchCentralRecord(WalkState& w, bool streamed) {
  uint32_t data, local;
  if (!LocateEntry(w, streamed, data, local)) return;
  if (w.centralCursor == 0) {
    SeekTo(w, w.archiveEnd + 16);  // the end record's offset of the central directory
    ReadExactly(w, &w.centralCursor, 4);
    if (w.centralCursor > w.archiveEnd) ReportInvalidHeader(w);
  }
  CentralFileHeader central;
  SeekTo(w, w.centralCursor);
  // As ReadSignature: no "PK" is MsgInvalidHeader, another record (the end record: a local
  // entry more than the directory lists) names the entry.
  if (ReadSignature(w) != CentralRecordKind) ReportInvalidEntry(w);
  // The record's name goes where the target path's ANSI copy is made later.
  // Its extra field (for the Zip64 values) stays in the input buffer behind the name.
  unsigned extraSeen = ReadCentralRecord(w, central, w.EntryPathAnsi);
  w.centralCursor = static_cast<uint32_t>(FsSeek(w.packageHandle, 0, 1));
  CompareWithRecord(w, central, w.InputBuffer + central.nameLength, extraSeen, local, streamed);
  SeekTo(w, data);
}

#else
// Makes `count` bytes (at most CentralBlockBytes) of the directory lie whole at centralNext:
// the unread tail moves to the front and the block is filled up behind it, never past the end
// record. False when the end record comes first. `moved`: the file position has left the data.
bool CentralBytes(WalkState& w, unsigned count) {
  unsigned kept = w.centralFill - w.centralNext;
  if (kept >= count) return true;
  memmove(w.centralBlock, w.centralBlock + w.centralNext, kept);
  w.centralNext = 0;
  w.centralFill = static_cast<uint16_t>(kept);
  uint32_t more = CentralBlockBytes - kept;
  if (w.archiveEnd - w.centralCursor < more) more = w.archiveEnd - w.centralCursor;  // cursor <= end
  if (more != 0) {
    // Where the cursor is, without moving the walk's position.
    if (FsReadAt(w.packageHandle, w.centralBlock + kept, static_cast<uint16_t>(more), w.centralCursor) !=
        static_cast<int>(more))
      ReportReadError(w);
    w.centralCursor += more;
    w.centralFill = static_cast<uint16_t>(w.centralFill + more);
  }
  return w.centralFill >= count;
}

void MatchCentralRecord(WalkState& w, bool streamed) {
  uint32_t data, local;
  if (!LocateEntry(w, streamed, data, local)) return;
  if (w.centralCursor == 0) {
    // The end record's offset of the central directory.
    if (FsReadAt(w.packageHandle, &w.centralCursor, 4, w.archiveEnd + 16) != 4) ReportReadError(w);
    if (w.centralCursor > w.archiveEnd) ReportInvalidHeader(w);
    w.centralNext = w.centralFill = 0;
  }
  // As ReadSignature: no "PK" is MsgInvalidHeader, another record (the end record: a local
  // entry more than the directory lists) names the entry.
  if (!CentralBytes(w, 4)) {
    if (w.centralFill == 0) ReportInvalidEntry(w);
    ReportInvalidHeader(w);
  }
  const uint8_t* signature = w.centralBlock + w.centralNext;
  if (signature[0] != 'P' || signature[1] != 'K') ReportInvalidHeader(w);
  if (signature[2] != 1 || signature[3] != 2) ReportInvalidEntry(w);
  CentralFileHeader central;
  if (!CentralBytes(w, 46)) ReportInvalidHeader(w);
  memcpy(&central, w.centralBlock + w.centralNext + 4, sizeof central);
  // The buffer holds PathChars characters and the NUL; a longer name cannot be a name of ours.
  // The extra field is read with it, as far as the block holds it (a record's fixed part and
  // name take at most 307 of its 4,096 bytes).
  unsigned fixedAndName = 46 + central.nameLength;
  unsigned extraSeen = central.extraLength;
  if (extraSeen > CentralBlockBytes - fixedAndName) extraSeen = CentralBlockBytes - fixedAndName;
  if (central.nameLength > PathChars || !CentralBytes(w, fixedAndName + extraSeen)) ReportInvalidHeader(w);
  // The record's name goes where the target path's ANSI copy is made later.
  const uint8_t* record = w.centralBlock + w.centralNext;
  w.centralNext = static_cast<uint16_t>(w.centralNext + fixedAndName);
  CheckEntryName(w, record + 46, central.nameLength, w.EntryPathAnsi, central.flags, record + fixedAndName, extraSeen);
  // The extra field and comment passed over: in the block, or by the cursor alone (at most
  // 2 * 65535 bytes: no wrap), never past the end record.
  uint32_t skip = static_cast<uint32_t>(central.extraLength) + central.commentLength;
  unsigned kept = w.centralFill - w.centralNext;
  if (skip <= kept) {
    w.centralNext = static_cast<uint16_t>(w.centralNext + skip);
  } else {
    w.centralCursor += skip - kept;
    w.centralNext = w.centralFill = 0;
    if (w.centralCursor > w.archiveEnd) ReportInvalidHeader(w);
  }
  CompareWithRecord(w, central, record + fixedAndName, extraSeen, local, streamed);
}
#endif

// --list: the entry's size, date and time, and its name as read (control characters shown
// escaped), on a line of standard output.
void ListEntry(WalkState& w) {
  const LocalFileHeader& h = w.LocalHeader;
  char line[ShownNameBytes + 40];
  plat::wsprintf(line, sizeof line, MessageText(MsgListLine), static_cast<unsigned long>(EntrySize(w)),
                 1980 + (h.date >> 9), (h.date >> 5) & 15, h.date & 31, h.time >> 11, (h.time >> 5) & 63,
                 ShownName(w, w.EntryPath));
  plat::WriteOutputLine(line);
}

// Before anything is written: the room the entries need, their sizes and a unit of
// allocation for each (a file's last part fills one; the count is the end record's), must be
// free on the file system of the folder they go to. Short: both figures, in KiB, and the
// walk ends before its first file. A system that does not tell its room is not judged.
void CheckRoom(WalkState& w) {
  uint64_t freeBytes;
  uint32_t unit;
  if (!FsFreeSpace(w.TargetFolder, &freeBytes, &unit)) return;
  uint32_t entries = 0;
  if (w.archiveEnd != 0x7FFFFFFFu) {
    EndRecord end;
    SeekTo(w, w.archiveEnd + 4);
    ReadExactly(w, &end, sizeof end);
    entries = end.entries;
    // More than the classic record counts: the Zip64 end record's count, by its locator in
    // front of the classic record; the walk checks it against the entries later.
    if (Zip64Records && entries == 0xFFFF && w.archiveEnd >= 20) {
      struct __attribute__((packed)) {
        uint32_t signature;
        Zip64Locator locator;
      } behind;  // the locator with its signature, in one read
      SeekTo(w, w.archiveEnd - 20);
      ReadExactly(w, &behind, sizeof behind);
      if (behind.signature == SignatureOf(Zip64LocatorKind)) {
        Zip64EndRecord end64;
        if (behind.locator.endRecordOffset > w.archiveEnd - 20) ReportInvalidHeader(w);
        SeekTo(w, static_cast<uint32_t>(behind.locator.endRecordOffset) + 4);
        ReadExactly(w, &end64, sizeof end64);
        if (end64.entries > 0xFFFFFFFFu) ReportInvalidHeader(w);
        entries = static_cast<uint32_t>(end64.entries);
      }
    }
  }
  uint64_t needed = w.totalSize + static_cast<uint64_t>(entries) * unit;
  if (needed <= freeBytes) return;
  plat::wsprintf(w.formatBuffer, FormatBufferBytes, MessageText(MsgNoRoom), ShownName(w, w.TargetFolder),
                 static_cast<unsigned long>((needed + 1023) >> 10), static_cast<unsigned long>(freeBytes >> 10));
  Fail(w, w.formatBuffer);
}

// The Zip64 end record: its count of entries stands for the classic record's. Its extensible
// data is passed over; a size below its fixed 44 bytes is damaged.
void ReadZip64EndRecord(WalkState& w) {
  Zip64EndRecord end;
  ReadExactly(w, &end, sizeof end);
  if (end.recordSize < 44 || end.recordSize - 44 > 0x7FFFFFFFu || end.entries > 0xFFFFFFFFu) ReportInvalidHeader(w);
  SkipForward(w, static_cast<uint32_t>(end.recordSize - 44));
  w.zip64Stage = 1;
  w.zip64Entries = static_cast<uint32_t>(end.entries);
}

void TakeSizes(WalkState& w, const uint8_t* extra, unsigned extraLength, uint64_t* values, unsigned count) {
  if (!TakeZip64Values(extra, extraLength, values, count)) ReportInvalidHeader(w);
  for (unsigned i = 1; i < count; ++i)
    if (values[i] > 0x7FFFFFFFu) ReportInvalidHeader(w);
}

// The member writes the file the walk is about to make: a later entry of the same name waits
// for the earlier one, so that the later replaces it whole, as with one engine.
bool WritesSameFile(Engine& lead, Engine& member) {
  return plat::lstrcmpi(static_cast<WalkState&>(member).EntryPathAnsi, static_cast<WalkState&>(lead).EntryPath) == 0;
}

// The walk's current entry (its target path in EntryPath, its data at the file's position)
// made and handed to an idle member of the walk's crew (walk_crew.h); the walk then passes
// over the entry's data.
void HandEntryToCrew(WalkState& w) {
  AwaitMembers(w, WritesSameFile);
  WalkState& m = static_cast<WalkState&>(IdleMember(w));
  CreateOutputFile(w);
  uint16_t method = w.LocalHeader.method;
  if (method != 0 && method != 8) Fail(w, MessageText(MsgUnsupportedMethod));
  if (!w.verifyOnly) RememberWrittenFile(w.modes, w.outputHandle);
  EventsOf(w).entryStarted(w);
  m.LocalHeader = w.LocalHeader;
  m.entrySize = w.entrySize;
  plat::lstrcpy(m.EntryPathAnsi, w.EntryPathAnsi);
  m.outputHandle = w.outputHandle;
  m.dataPath.discard = w.dataPath.discard;
  w.outputHandle = 0;
  m.dataPath.inputOffset = WalkPosition(w);
  m.dataPath.compressedLeft = w.LocalHeader.compressedSize;
  HandOut(w, m);
  // Between two entries as between two blocks: the person's input.
  if (EventsOf(w).pollForCancel()) {
    HaltCrew(w);
    Unwind(w, 2);
  }
}

}  // namespace

void ReportReadError(Engine& engine) {
  WalkState& w = static_cast<WalkState&>(engine);
  plat::wsprintf(w.formatBuffer, FormatBufferBytes, MessageText(MsgReadError), w.packagePath);
  Fail(w, w.formatBuffer);
}

unsigned ReadEntryName(WalkState& w, uint16_t length, uint16_t extraLength, char* buffer, uint16_t flags) {
  // The buffer holds PathChars characters and the NUL; a longer name cannot be a name of ours.
  if (length > PathChars) ReportInvalidHeader(w);
  // The name and the extra field behind it in one read, into the input buffer (unused between
  // entries): as far as one block holds them, the rest passed over (fields are a few dozen
  // bytes). What the file's end cuts off the field is passed over too, so that the skip's
  // bound decides as for any other field: a field past the end record is MsgInvalidHeader,
  // one past the file's end MsgReadError at the next read.
  unsigned wanted = length + extraLength;
  if (wanted > DataBlockBytes) wanted = DataBlockBytes;
  int got = ReadUpTo(w, w.InputBuffer, wanted);
  if (got < length) ReportReadError(w);
  SkipForward(w, length + extraLength - static_cast<unsigned>(got));
  CheckEntryName(w, w.InputBuffer, length, buffer, flags, w.InputBuffer + length, static_cast<unsigned>(got) - length);
  return static_cast<unsigned>(got) - length;
}

void CheckEntryName(WalkState& w, const uint8_t* name, unsigned length, char* buffer, uint16_t flags,
                    const uint8_t* extra, unsigned extraLength) {
  // Without the UTF-8 flag, a Unicode Path field for exactly these name bytes gives the name
  // in UTF-8, which then stands for the header's name in every check that follows, as a
  // flagged name would. With the flag the header's name is UTF-8 already and wins.
  const uint8_t* source = name;
  unsigned unicodeLength;
  const char* unicode;
  if (!(flags & Utf8NameFlag) &&
      (unicode = FindUnicodePath(extra, extraLength, ~Crc32Update(0xFFFFFFFFu, name, static_cast<uint16_t>(length)),
                                 &unicodeLength))) {
    if (unicodeLength > PathChars) ReportInvalidHeader(w);  // as a header name too long
    source = reinterpret_cast<const uint8_t*>(unicode);
    length = unicodeLength;
    flags = Utf8NameFlag;
  }
  memcpy(buffer, source, length);
  buffer[length] = 0;
  // A NUL inside would end the name early: what is made would not be what readers list. The
  // message names what stands in front of it.
  if (plat::lstrlen(buffer) != length) {
    if (buffer != w.EntryPath) plat::lstrcpy(w.EntryPath, buffer);
    ReportInvalidEntry(w);
  }
  ConvertEntryName(w, flags, buffer);
}

void ConvertEntryName(WalkState& w, uint16_t flags, char* buffer) {
  // UTF-8 by the flag, or by its form: Unix archivers leave the flag clear.
  if ((flags & Utf8NameFlag) || IsWellFormedUtf8(buffer)) return;
  if (!Cp437ToUtf8(buffer, PathBufferBytes)) ReportInvalidHeader(w);
}

void FormatUnzippingText(WalkState& w, char* out) {
  plat::wsprintf(out, UnzippingTextBytes, MessageText(MsgUnzipping), ShownName(w, LastPathComponent(w.EntryPathAnsi)));
}

void ReportWriteError(Engine& engine) {
  WalkState& w = static_cast<WalkState&>(engine);
  ShowFatalNaming(w, MessageText(MsgWriteError), w.EntryPathAnsi);
}

void ExtractEntry(WalkState& w) {
  CreateOutputFile(w);
  uint16_t method = w.LocalHeader.method;
  // Any method but stored and deflated: the empty file stays; ExtractAll closes it.
  if (method != 0 && method != 8) Fail(w, MessageText(MsgUnsupportedMethod));
  if (!w.verifyOnly) RememberWrittenFile(w.modes, w.outputHandle);
  EventsOf(w).entryStarted(w);
  WriteEntryData(w);
}

void WriteEntryData(WalkState& w) {
  w.dataPath.inputLeft = 0;
  w.dataPath.outputFill = 0;
  w.dataPath.outputNext = w.OutputBuffer;
  w.runningCrc = 0xFFFFFFFFu;
  if (w.LocalHeader.method == 0) {
    CopyStoredData(w);
  } else {
    // The result is not consulted: a damaged stream stops delivering output, and the CRC
    // test below reports the entry.
    InflateStream(w);
  }

  // The last partial block: counted, checksummed and written like a full one.
  if (w.dataPath.outputFill > 0) WriteOutputBlock(w);
  SetEntryFileTime(w);
  if (w.outputHandle != 0) FsClose(w.outputHandle);
  w.outputHandle = 0;

  w.runningCrc = ~w.runningCrc;
  if (w.runningCrc != w.LocalHeader.crc32) {
    plat::wsprintf(w.formatBuffer, FormatBufferBytes, MessageText(MsgBadCrc), ShownName(w, w.EntryPathAnsi),
                   static_cast<unsigned long>(w.runningCrc),
                   static_cast<unsigned long>(w.LocalHeader.crc32));
    Fail(w, w.formatBuffer);
  }
}

void ProcessLocalEntry(WalkState& w) {
  ReadExactly(w, &w.LocalHeader, sizeof w.LocalHeader);
  LocalFileHeader& h = w.LocalHeader;
  unsigned extraSeen = ReadEntryName(w, h.nameLength, h.extraLength, w.EntryPath, h.flags);
  if (Zip64Records) {
    w.entrySize = h.uncompressedSize;
    w.descriptorBytes = 16;
  }
  if (Zip64Records && (h.uncompressedSize == Zip64Marker || h.compressedSize == Zip64Marker)) {
    // A local Zip64 field holds both sizes; so does the entry's data descriptor.
    uint64_t sizes[2] = {Zip64Marker, Zip64Marker};
    TakeSizes(w, w.InputBuffer + h.nameLength, extraSeen, sizes, 2);
    w.entrySize = sizes[0];
    h.compressedSize = static_cast<uint32_t>(sizes[1]);
    w.descriptorBytes = 24;
  }
  bool streamed = (h.flags & DataDescriptorFlag) && (h.crc32 == 0 || h.compressedSize == 0);
  ++w.localCount;
  MatchCentralRecord(w, streamed);
  // Stored data is its own uncompressed form: two sizes would be two different files.
  if (h.method == 0 && h.compressedSize != EntrySize(w)) ReportInvalidEntry(w);
  w.dataPath.compressedLeft = h.compressedSize;
  if (run.options & OptionList) ListEntry(w);

  // A folder entry, or an empty name: nothing is made for it. Folders come into being as
  // parents of files. Only a streamed one (a zipfile written to a pipe) has its data and
  // descriptor passed over; any other leaves them to be read as the next record.
  unsigned n = plat::lstrlen(w.EntryPath);
  if (n == 0 || IsSeparator(w.EntryPath[n - 1])) {
    if (streamed) {
      SkipForward(w, w.LocalHeader.compressedSize);
      SkipForward(w, DescriptorBytes(w));
    }
    return;
  }

  bool passOver = w.listOnly;
  if (!passOver && !BuildTargetPath(w)) {
    // Nothing is lost in silence: the name, on a line of its own, and in the count at the end.
    passOver = true;
    ++w.passedOver;
    TellNaming(w, MsgPassedOver, w.EntryPath);
  }
  if (!passOver && !w.verifyOnly) {
    // In a fresh folder the file can only be one this extraction wrote: nothing runs it yet.
    passOver = !w.freshFolder && IsInUseBySystem(w, w.EntryPath);
    if (!passOver) {
      CreateParentFolders(w);
      passOver = !MayWriteTarget(w);
    }
  }
  if (passOver || (plat::CrewThreads && w.crew)) {
    // A crew member reads the data where it lies (HandEntryToCrew); the walk goes on behind it.
    if (!passOver) HandEntryToCrew(w);
    SkipForward(w, w.LocalHeader.compressedSize);
  } else {
    // The next record is read where the data's reading stopped, which for a well-formed entry
    // is exactly its end.
    EndReadAhead(w);
    ExtractEntry(w);
  }
  if (w.LocalHeader.flags & DataDescriptorFlag) SkipForward(w, DescriptorBytes(w));
}

void SkipCentralRecord(WalkState& w) {
  CentralFileHeader central;
  ReadCentralRecord(w, central, w.EntryPath);
  ++w.centralCount;
  if (!w.verifyOnly)
    ApplyCentralMode(w.modes, w.TargetFolder, w.EntryPath, w.freshFolder, central.versionMadeBy,
                     central.externalAttributes);
}

// The comment behind the end record is not passed over: nothing behind the record is read.
// With the end record known every local entry has met its central record; as many records as
// entries are left, or some record names no entry (or one twice).
void ReadEndRecord(WalkState& w) {
  EndRecord end;
  ReadExactly(w, &end, sizeof end);
  uint32_t entries = Zip64Records && w.zip64Stage != 0 ? w.zip64Entries : end.entries;
  if (EndRecordKnown(w) && (w.centralCount != w.localCount || entries != w.localCount)) ReportInvalidHeader(w);
}

void WalkArchive(WalkState& w) {
  for (;;) {
    uint16_t kind = ReadSignature(w);
    // Behind the local entries the files are all written before a central record's mode is
    // applied, or the end is told (a failure of any of them first).
    if (kind != LocalRecordKind) {
      if (plat::CrewThreads && w.crew) AwaitCrew(w);
      BeginReadAhead(w);  // no entry's data is read any more
    }
    // Behind a Zip64 end record come its locator, then the end record, and nothing else.
    if (Zip64Records && w.zip64Stage != 0 && kind != (w.zip64Stage == 1 ? Zip64LocatorKind : EndRecordKind))
      ReportInvalidHeader(w);
    if (kind == LocalRecordKind) {
      ProcessLocalEntry(w);
    } else if (kind == CentralRecordKind) {
      SkipCentralRecord(w);
    } else if (kind == EndRecordKind) {
      ReadEndRecord(w);
      return;
    } else if (Zip64Records && kind == Zip64EndRecordKind) {
      ReadZip64EndRecord(w);
    } else if (Zip64Records && kind == Zip64LocatorKind && w.zip64Stage == 1) {
      SkipForward(w, sizeof(Zip64Locator));
      w.zip64Stage = 2;
    } else {
      ReportInvalidHeader(w);
    }
  }
}

uint16_t ExtractArchive(WalkState& w, uint32_t archiveOffset, uint32_t endRecordOffset) {
  w.archiveEnd = endRecordOffset - 1u < 0x7FFFFFFFu ? endRecordOffset : 0x7FFFFFFFu;
  w.centralCursor = 0;
  w.keptCount = 0;
  w.localCount = w.centralCount = 0;
  if (Zip64Records) w.zip64Stage = 0;
  w.passedOver = 0;
  ForgetWrittenFiles(w.modes);
  ForgetMadeFolders(w);
  // The loaded modules' snapshot is the platform's, one per process: only a walk that may look
  // files up in it takes it. One into a fresh folder or through the sink never looks, so
  // engines of that kind can run at once.
  const bool looksUp = !w.freshFolder && !w.verifyOnly;
  if (looksUp) plat::BeginModuleSnapshot();
  // Nothing with a destructor lives on this frame: the unwind comes back here with its code,
  // which is only tested (setjmp's value may not be stored); result is not changed between
  // Catch and an unwind, so it holds its value behind it.
  uint16_t result = 0;
  switch (Catch(w.AbortFrame)) {
    case 0:
      break;
    case 1:
      result = 1;
      break;
    default:
      result = 2;
      break;
  }
  EventsOf(w).showBusy(true);
  if (result == 0) {
    if (w.totalSize != 0 && !w.verifyOnly && !w.listOnly) CheckRoom(w);
    if (FsSeek(w.packageHandle, static_cast<int32_t>(archiveOffset), 0) != static_cast<int32_t>(archiveOffset))
      Fail(w, MessageText(MsgIoError));
    // A walk whose crew reads every entry's data, or that only lists, reads only records.
    if ((plat::CrewThreads && w.crew) || w.listOnly) BeginReadAhead(w);
    WalkArchive(w);
    if (w.passedOver) {
      plat::wsprintf(w.formatBuffer, FormatBufferBytes,
                     MessageText(w.passedOver == 1 ? MsgOnePassedOver : MsgPassedOverCount), w.passedOver);
      plat::WriteErrorLine(ProductCaption, w.formatBuffer);
    }
  } else {
    // No member writes once the walk has ended on a failure or a cancel.
    if (plat::CrewThreads && w.crew) HaltCrew(w);
    if (w.outputHandle != 0) {
      FsClose(w.outputHandle);
      w.outputHandle = 0;
    }
  }
  if (looksUp) plat::EndModuleSnapshot();
  if (RecordReadAhead) w.recordBlock = nullptr;
  EventsOf(w).showBusy(false);
  w.freshFolder = false;
  return result;
}

