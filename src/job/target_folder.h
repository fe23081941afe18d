// The extraction folder: picking its name, making it, and deleting the tree again.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"
#include "../package/startup.h"       // FormatBufferBytes

// The extraction folder (OEM, at most PathChars characters and the NUL): picked when the
// dialog starts, made by "&Setup"; the stub's walk extracts into it (walk.TargetFolder).
extern char TargetFolder[PathBufferBytes];

// Names the folder after a new unique temporary file, which is deleted to free the name;
// empty when there is none (PrepareTargetFolder then goes on to the fallbacks).
void PickTemporaryName();

// Makes a folder of this run's own (mode 0700, made new, never one that exists already) for
// TargetFolder: the picked name, else a fresh temporary name, else the private folder's
// "\TEMP", else the first of its OVT00000..OVT00099 that can be made. False (after telling
// the user) when none can.
bool PrepareTargetFolder();

// The text of message `slot` (formatted with runCommand) about files that stay in
// TargetFolder: `reason`, when given, on the line under it, then the folder's path on a line
// of its own, so that the person can find them. `out` holds KeptFolderTextBytes.
constexpr unsigned KeptFolderTextBytes = FormatBufferBytes + PathBufferBytes;
const char* KeptFolderText(char* out, unsigned slot, const char* reason);

// Deletes the folder at `path` with everything in it; 1 when the folder itself was removed.
// A file that stays undeletable for one second abandons its folder level.
uint16_t DeleteTree(char* path);
// Deletes TargetFolder's tree; when the folder stays, the message names it and the system's
// reason (`changeError`, the failure to leave it, else the first entry that would not go).
void DeleteTargetFolder(int changeError);
