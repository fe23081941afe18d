// The archive walk: every record of the appended ZIP archive, front to back, by signature;
// local entries are extracted (or passed over), central records passed over (their Unix
// modes noted), and the end record ends the walk.
#pragma once

#include <stdint.h>

#include "../core/data_path.h"
#include "../core/limits.h"
#include "../core/zip_records.h"

// The walk's state over its engine's (core/engine.h); one instance per process.
struct WalkState : Engine {
  char EntryPath[PathBufferBytes];      // current name as read, then its full target path (OEM)
  char EntryPathAnsi[PathBufferBytes];  // ANSI copy of the full target path, made at file creation
  LocalFileHeader LocalHeader;          // the current entry's header, until the next is read
  bool extractionActive;                // true from the start of ExtractAll to its return
  bool listOnly;                        // every entry is passed over once --list has shown it
  // TargetFolder was made new and empty by this run and nothing has been extracted into it
  // yet: whatever stands in it is what the current extraction wrote. No program has loaded
  // any of it, and each file keeps the mode it was created with until a central record
  // changes it. Set where the folder is made; every extraction ends it.
  bool freshFolder;
};
extern WalkState walk;

// Verifying without writing: when set, every entry's data is written to this file instead
// (opened for writing, never truncated: the null device) and nothing is made on disk — no
// folders, files, dates or modes. The inspector's `test` and the stub's --check set it.
extern const char* outputSinkPath;

// Extracts the archive at sfxHeader's stubSize into TargetFolder. 0: done; 1: the user
// cancelled at MsgInUse; 2: a failure was shown, or the user confirmed an abort.
uint16_t ExtractAll();
// The same for an archive that starts at `archiveOffset` of packageHandle and whose end record
// lies at `endRecordOffset` (0: not known; then no skip may pass 2^31 - 1, and streamed
// entries cannot be read). The inspector's entry: its own header is not the package's.
uint16_t ExtractArchive(uint32_t archiveOffset, uint32_t endRecordOffset);

void WalkArchive();
void ProcessLocalEntry();
void SkipCentralRecord();
void ReadEndRecord();
// Reads `length` name bytes into `buffer` (PathBufferBytes), ends them with a NUL and converts
// them by the record's flags (ConvertEntryName); a name longer than PathChars bytes fails with
// MsgInvalidHeader before anything is read.
void ReadEntryName(uint16_t length, char* buffer, uint16_t flags);
// A name whose flags lack the UTF-8 bit and that is not well-formed UTF-8 is CP437: converted
// to UTF-8 in place. A name that no longer fits the buffer fails with MsgInvalidHeader.
void ConvertEntryName(uint16_t flags, char* buffer);
void ExtractEntry();

// MsgReadError with the package's path, then the unwind. The events' readFailed of a walk's
// engine (a WalkState).
[[noreturn]] void ReportReadError(Engine& engine);

// "Unzipping <file name>" into `out` (UnzippingTextBytes).
void FormatUnzippingText(char* out);
// MsgWriteError naming the current entry's file, then the unwind. The events' writeFailed of a
// walk's engine (a WalkState).
[[noreturn]] void ReportWriteError(Engine& engine);
