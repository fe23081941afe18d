// The archive walk and the extraction of one entry. The archive is read forward from the first
// byte behind the stub, one record at a time, never past the end record; the central directory
// is passed over (its Unix modes noted), and read ahead only for streamed entries, whose local
// headers lack their sizes. Nothing behind the end record is looked at.
#include "archive_walk.h"

#include <string.h>

#include "../core/charset.h"
#include "../core/crc32.h"
#include "../core/data_path.h"
#include "../core/events.h"
#include "../core/inflate/inflate.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "../platform/platform.h"
#include "target_path.h"
#include "unix_modes.h"

WalkState walk;
const char* outputSinkPath;

namespace {

// The walk's bound: the end record's offset (every record and all data lie in front of it), or
// INT32_MAX when it is not known, so that a skip can never wrap and the file's own end stops
// the walk (MsgReadError). Skips that would pass it are a damaged archive (MsgInvalidHeader).
uint32_t archiveEnd;
// The next central record a streamed entry's search looks at; 0 until the first search.
uint32_t centralCursor;

// Reads exactly `count` bytes of the package, or reports the short read.
void ReadExactly(void* buffer, uint16_t count) {
  if (FsRead(walk.packageHandle, buffer, count) != count) ReportReadError(walk);
}

[[noreturn]] void ReportInvalidHeader() { Fail(walk, MessageText(MsgInvalidHeader)); }

// Forward only and never past the end record: a distance of 2^31 or more would be a negative
// 32-bit seek, back onto the same header. An empty field (most extra fields and comments)
// moves nothing and costs no call.
void SkipForward(uint32_t distance) {
  if (distance == 0) return;
  int32_t forward = static_cast<int32_t>(distance);
  if (forward < 0 || static_cast<uint32_t>(FsSeek(walk.packageHandle, forward, 1)) > archiveEnd)
    ReportInvalidHeader();
}

void SeekTo(uint32_t position) {
  int32_t to = static_cast<int32_t>(position);
  if (to < 0 || FsSeek(walk.packageHandle, to, 0) != to) ReportInvalidHeader();
}

// The record's kind behind its "PK" (LocalRecordKind, CentralRecordKind, EndRecordKind), or
// MsgInvalidHeader.
uint16_t ReadSignature() {
  uint32_t signature;  // little-endian: "PK" in the low half
  ReadExactly(&signature, 4);
  if (static_cast<uint16_t>(signature) != 0x4B50) ReportInvalidHeader();
  return static_cast<uint16_t>(signature >> 16);
}

// A central record behind its signature: the fixed part, the name (into EntryPath), the extra
// field and comment passed over.
void ReadCentralRecord(CentralFileHeader& central) {
  ReadExactly(&central, sizeof central);
  ReadEntryName(central.nameLength, walk.EntryPath, central.flags);
  SkipForward(central.extraLength);
  SkipForward(central.commentLength);
}

// A streamed entry (bit 3, and a crc-32 or compressed size of 0 in its local header: its writer
// did not know them yet) takes both from its central record, as every unzip tool does. Writers
// list the central records in the order of the local headers, so one cursor that only moves
// forward finds each behind the previous one: every record is read at most once, and a record
// behind the cursor is not found (MsgInvalidHeader). Called with the file at the end of the local
// header's fixed part; leaves it there.
void TakeSizesFromCentral() {
  uint32_t local = static_cast<uint32_t>(FsSeek(walk.packageHandle, 0, 1)) - 30;
  if (centralCursor == 0) {
    SeekTo(archiveEnd + 16);  // the end record's offset of the central directory
    ReadExactly(&centralCursor, 4);
  }
  CentralFileHeader central;
  SeekTo(centralCursor);
  do {
    if (ReadSignature() != CentralRecordKind) ReportInvalidHeader();
    ReadCentralRecord(central);
    centralCursor = static_cast<uint32_t>(FsSeek(walk.packageHandle, 0, 1));
  } while (central.localHeaderOffset != local);
  memcpy(&walk.LocalHeader.crc32, &central.crc32, 12);  // crc-32 and both sizes
  SeekTo(local + 30);
}

// --list: the entry's size, date and time, and its name as read (control characters shown
// escaped), on a line of standard output.
void ListEntry() {
  const LocalFileHeader& h = walk.LocalHeader;
  char line[ShownNameBytes + 40];
  plat::wsprintf(line, sizeof line, MessageText(MsgListLine), static_cast<unsigned long>(h.uncompressedSize),
                 1980 + (h.date >> 9), (h.date >> 5) & 15, h.date & 31, h.time >> 11, (h.time >> 5) & 63,
                 ShownName(walk.EntryPath));
  plat::WriteOutputLine(line);
}

}  // namespace

void ReportReadError(Engine&) {
  plat::wsprintf(run.formatBuffer, FormatBufferBytes, MessageText(MsgReadError), run.packagePath);
  Fail(walk, run.formatBuffer);
}

void ReadEntryName(uint16_t length, char* buffer, uint16_t flags) {
  // The buffer holds PathChars characters and the NUL; a longer name cannot be a name of ours.
  if (length > PathChars) ReportInvalidHeader();
  if (FsRead(walk.packageHandle, buffer, length) != length) ReportReadError(walk);
  buffer[length] = 0;
  ConvertEntryName(flags, buffer);
}

void ConvertEntryName(uint16_t flags, char* buffer) {
  // UTF-8 by the flag, or by its form: Unix archivers leave the flag clear.
  if ((flags & Utf8NameFlag) || IsWellFormedUtf8(buffer)) return;
  if (!Cp437ToUtf8(buffer, PathBufferBytes)) ReportInvalidHeader();
}

void FormatUnzippingText(char* out) {
  plat::wsprintf(out, UnzippingTextBytes, MessageText(MsgUnzipping), ShownName(LastPathComponent(walk.EntryPathAnsi)));
}

void ReportWriteError(Engine&) { ShowFatalNaming(MessageText(MsgWriteError), walk.EntryPathAnsi); }

void ExtractEntry() {
  walk.dataPath.inputLeft = 0;
  walk.dataPath.outputFill = 0;
  walk.dataPath.outputNext = walk.OutputBuffer;
  walk.runningCrc = 0xFFFFFFFFu;

  CreateOutputFile();
  uint16_t method = walk.LocalHeader.method;
  // Any method but stored and deflated: the empty file stays; ExtractAll closes it.
  if (method != 0 && method != 8) Fail(walk, MessageText(MsgUnsupportedMethod));
  EventsOf(walk).entryStarted(walk);
  if (method == 0) {
    CopyStoredData(walk);
  } else {
    // The result is not consulted: a damaged stream stops delivering output, and the CRC
    // test below reports the entry.
    InflateStream(walk);
  }

  // The last partial block: checksummed and written like a full one, but not counted.
  if (walk.dataPath.outputFill > 0) WriteOutputBlock(walk);
  SetEntryFileTime();
  if (!outputSinkPath) RememberWrittenFile(walk.outputHandle);
  FsClose(walk.outputHandle);
  walk.outputHandle = 0;

  walk.runningCrc = ~walk.runningCrc;
  if (walk.runningCrc != walk.LocalHeader.crc32) {
    plat::wsprintf(run.formatBuffer, FormatBufferBytes, MessageText(MsgBadCrc), ShownName(walk.EntryPathAnsi),
                   static_cast<unsigned long>(walk.runningCrc),
                   static_cast<unsigned long>(walk.LocalHeader.crc32));
    Fail(walk, run.formatBuffer);
  }
}

void ProcessLocalEntry() {
  ReadExactly(&walk.LocalHeader, sizeof walk.LocalHeader);
  const LocalFileHeader& h = walk.LocalHeader;
  bool streamed = (h.flags & DataDescriptorFlag) && (h.crc32 == 0 || h.compressedSize == 0);
  if (streamed) TakeSizesFromCentral();
  walk.dataPath.compressedLeft = walk.LocalHeader.compressedSize;
  ReadEntryName(walk.LocalHeader.nameLength, walk.EntryPath, walk.LocalHeader.flags);
  SkipForward(walk.LocalHeader.extraLength);
  if (run.options & OptionList) ListEntry();

  // A folder entry, or an empty name: nothing is made for it. Folders come into being as
  // parents of files. Only a streamed one (a zipfile written to a pipe) has its data and
  // descriptor passed over; any other leaves them to be read as the next record.
  unsigned n = plat::lstrlen(walk.EntryPath);
  if (n == 0 || IsSeparator(walk.EntryPath[n - 1])) {
    if (streamed) {
      SkipForward(walk.LocalHeader.compressedSize);
      SkipForward(16);
    }
    return;
  }

  bool passOver = walk.listOnly || !BuildTargetPath();
  if (!passOver && !outputSinkPath) {
    // In a fresh folder the file can only be one this extraction wrote: nothing runs it yet.
    passOver = !walk.freshFolder && IsInUseBySystem(walk.EntryPath);
    if (!passOver) {
      CreateParentFolders();
      passOver = !MayWriteTarget();
    }
  }
  if (passOver) {
    SkipForward(walk.LocalHeader.compressedSize);
  } else {
    // The next record is read where the data's reading stopped, which for a well-formed entry
    // is exactly its end.
    ExtractEntry();
  }
  if (walk.LocalHeader.flags & DataDescriptorFlag) SkipForward(16);
}

void SkipCentralRecord() {
  CentralFileHeader central;
  ReadCentralRecord(central);
  if (!outputSinkPath) ApplyCentralMode(central.versionMadeBy, central.externalAttributes);
}

// The comment behind the end record is not passed over: nothing behind the record is read.
void ReadEndRecord() {
  EndRecord end;
  ReadExactly(&end, sizeof end);
}

void WalkArchive() {
  for (;;) {
    uint16_t kind = ReadSignature();
    if (kind == LocalRecordKind) {
      ProcessLocalEntry();
    } else if (kind == CentralRecordKind) {
      SkipCentralRecord();
    } else if (kind == EndRecordKind) {
      ReadEndRecord();
      return;
    } else {
      ReportInvalidHeader();
    }
  }
}

uint16_t ExtractArchive(uint32_t archiveOffset, uint32_t endRecordOffset) {
  walk.extractionActive = true;
  archiveEnd = endRecordOffset - 1u < 0x7FFFFFFFu ? endRecordOffset : 0x7FFFFFFFu;
  centralCursor = 0;
  ForgetWrittenFiles();
  ForgetMadeFolders();
  plat::BeginModuleSnapshot();
  // Nothing with a destructor lives on this frame: the unwind comes back here with its code,
  // which is only tested (setjmp's value may not be stored); result is not changed between
  // Catch and an unwind, so it holds its value behind it.
  uint16_t result = 0;
  switch (Catch(walk.AbortFrame)) {
    case 0:
      break;
    case 1:
      result = 1;
      break;
    default:
      result = 2;
      break;
  }
  EventsOf(walk).showBusy(true);
  if (result == 0) {
    if (FsSeek(walk.packageHandle, static_cast<int32_t>(archiveOffset), 0) != static_cast<int32_t>(archiveOffset))
      Fail(walk, MessageText(MsgIoError));
    WalkArchive();
  } else if (walk.outputHandle != 0) {
    FsClose(walk.outputHandle);
    walk.outputHandle = 0;
  }
  plat::EndModuleSnapshot();
  EventsOf(walk).showBusy(false);
  walk.extractionActive = false;
  walk.freshFolder = false;
  return result;
}

uint16_t ExtractAll() { return ExtractArchive(sfxHeader.stubSize, sfxHeader.endRecordOffset); }
