// The archive walk: every record of the appended ZIP archive, front to back, by signature;
// local entries are extracted (or passed over), central records passed over (their Unix
// modes noted), and the end record ends the walk.
#pragma once

#include <stdint.h>

#include "walk_record.h"

// Every call below works on the walk's record it is handed (walk_record.h) and its engine.

// Extracts the archive that starts at `archiveOffset` of the record's packageHandle into its
// TargetFolder, its end record at `endRecordOffset` (0: not known; then no skip may pass
// 2^31 - 1, and streamed entries cannot be read). 0: done; 1: the user cancelled at MsgInUse;
// 2: a failure was shown, or the user confirmed an abort. Arms the record's AbortFrame.
uint16_t ExtractArchive(WalkState& w, uint32_t archiveOffset, uint32_t endRecordOffset);

void WalkArchive(WalkState& w);
void ProcessLocalEntry(WalkState& w);
void SkipCentralRecord(WalkState& w);
void ReadEndRecord(WalkState& w);
// Reads `length` name bytes and the `extraLength` bytes of the extra field behind them (as far
// as DataBlockBytes hold them, in the InputBuffer; the rest is passed over), then takes the
// name into `buffer` (PathBufferBytes) by CheckEntryName; a name longer than PathChars bytes
// fails with MsgInvalidHeader before anything is read. Returns how many of the extra field's
// bytes lie in the InputBuffer, behind the name's `length` bytes.
unsigned ReadEntryName(WalkState& w, uint16_t length, uint16_t extraLength, char* buffer, uint16_t flags);
// Takes the `length` (at most PathChars) name bytes at `name`, whose extra field's
// `extraLength` bytes lie at `extra`, into `buffer`: the field's Unicode Path
// (FindUnicodePath) when the flags lack the UTF-8 bit and the field gives one for these
// bytes, else the header's name; ended with a NUL and converted by the flags
// (ConvertEntryName). A NUL among its bytes is MsgInvalidEntry; a Unicode Path longer than
// PathChars bytes, MsgInvalidHeader.
void CheckEntryName(WalkState& w, const uint8_t* name, unsigned length, char* buffer, uint16_t flags,
                    const uint8_t* extra, unsigned extraLength);
// A name whose flags lack the UTF-8 bit and that is not well-formed UTF-8 is CP437: converted
// to UTF-8 in place. A name that no longer fits the buffer fails with MsgInvalidHeader.
void ConvertEntryName(WalkState& w, uint16_t flags, char* buffer);
void ExtractEntry(WalkState& w);
// The current entry's data (compressedLeft bytes at the package's position, or a crew
// member's inputOffset) decoded into its open outputHandle, which is dated and closed; a
// CRC-32 that differs from the header's fails (MsgBadCrc).
void WriteEntryData(WalkState& w);

// MsgReadError with the package's path, then the unwind. The events' readFailed of a walk's
// engine (a WalkState).
[[noreturn]] void ReportReadError(Engine& engine);

// "Unzipping <file name>" into `out` (UnzippingTextBytes).
void FormatUnzippingText(WalkState& w, char* out);
// MsgWriteError naming the current entry's file, then the unwind. The events' writeFailed of a
// walk's engine (a WalkState).
[[noreturn]] void ReportWriteError(Engine& engine);
