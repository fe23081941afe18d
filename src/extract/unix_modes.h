// Unix permissions of the extracted files. The walk meets an entry's mode only in its central
// record, after every file has been written and closed. So each file this extraction writes
// is remembered by its identity (device and inode) in a fixed table; a central record made
// on Unix names a path, and its permission bits are applied only when the file now at that
// path is one this extraction wrote. Files of archives without Unix modes, and files beyond
// the table's capacity, keep the mode they were created with.
#pragma once

#include <stdint.h>

#include "../platform/platform.h"

constexpr unsigned WrittenFileLimit = 4096;  // 96 KiB of identities (uninitialised data)

// Empties the table: called when an extraction starts.
void ForgetWrittenFiles();
// Notes the open output file as written by this extraction (nothing when the table is full).
void RememberWrittenFile(int handle);
// The central record's mode for the name now in EntryPath (as read, converted).
void ApplyCentralMode(uint16_t versionMadeBy, uint32_t externalAttributes);

// For the tests: how many files are remembered.
unsigned WrittenFileCount();
