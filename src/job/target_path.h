// Target paths and output files: the entry's name becomes a path under the walk's
// TargetFolder, the folders on the way are made, the output file is created and, after its
// data, dated. Each call works on the walk's record it is handed (walk_record.h).
#pragma once

#include <stdint.h>

#include "../platform/limits.h"

struct WalkState;

// What composing a target path found.
enum TargetPathResult : uint8_t {
  TargetPathMade = 0,     // `out` holds the full path, PathSeparator between its components
  TargetPathRefused = 1,  // a component is exactly ".." (or, on Windows, a name CheckWindowsName
                          // refuses); nothing may be written for the name
  TargetPathTooLong = 2,  // more than PathChars characters; `out` holds the first PathChars
};
// `folder`, one separator, the name without one leading separator; every separator ('\'
// or '/', in the folder's part too) becomes plat::PathSeparator.
// `out` (PathBufferBytes) may be `name` itself. Never writes past the buffer.
TargetPathResult ComposeTargetPath(const char* folder, const char* name, char* out);

// EntryPath: the name as read becomes its full target path. False: a ".." component (or on
// Windows a name CheckWindowsName refuses) refused the name and the entry is to be passed
// over. A path too long for the buffer ends the extraction with MsgCannotCreateFile naming
// the path cut to PathChars characters.
bool BuildTargetPath(WalkState& w);

// The position just behind the last separator of `path`; the whole path when none is found
// behind its first character.
const char* LastPathComponent(const char* path);
char* LastPathComponent(char* path);

// True when a running program has the file at `path` loaded and the user chose OK to message
// 13 (pass the entry over); false when no program has it. Cancel unwinds with code 1.
bool IsInUseBySystem(WalkState& w, const char* path);

// Makes every missing folder on the way from the walk's TargetFolder to EntryPath, outermost first;
// MsgCannotCreateFolder on failure, also where a file or a link stands in the way. An entry in
// the same folder as the last one (made or found by this extraction) tests nothing.
void CreateParentFolders(WalkState& w);
// Starts an extraction's memory of the folders it has made (the folder may be new).
void ForgetMadeFolders(WalkState& w);

// Whether the entry may be written at EntryPath. Only --extract-to's folder may hold files
// already (the person's own): a regular file there is replaced after a Yes, never with
// /AUTO unless --overwrite replaces every one without asking; a file that stays counts in
// keptCount. A replaced file is deleted first, so that the entry's file is new and nothing is written through
// another name of the old one. Anything else that stands there (a link, a folder) is left
// to CreateOutputFile, which refuses it.
bool MayWriteTarget(WalkState& w);

// Makes EntryPathAnsi and opens outputHandle, created or emptied; MsgCannotCreateFile on failure.
// Verifying (verifyOnly) opens nothing: the data path discards the output.
void CreateOutputFile(WalkState& w);

// Gives outputHandle the date and time of LocalHeader; the result of FsSetFileTime.
int SetEntryFileTime(WalkState& w);

// `name` as messages show it: every control character (below 0x20, and 0x7F) written as
// \xHH, so that a name cannot move the cursor or clear a terminal. The text lives in the
// walk's shownName (ShownNameBytes) until the next call; a `name` too long for it is cut.
const char* ShownName(WalkState& w, const char* name);
// `format` (a message with one %s) naming `name` as shown, in the walk's formatBuffer.
const char* FormatNaming(WalkState& w, const char* format, const char* name);
// Message `slot` naming `name` as shown, on a line of its own on standard error.
void TellNaming(WalkState& w, unsigned slot, const char* name);
// The walk's failure (its events' fail) with `format` (a message with one %s) naming `name`
// as shown.
[[noreturn]] void ShowFatalNaming(WalkState& w, const char* format, const char* name);
