// Unix permissions of the extracted files. The walk meets an entry's mode only in its central
// record, after every file has been written and closed. A central record made on Unix names a
// path, and its permission bits are applied to the regular file now at that path (never
// through a link) when this extraction wrote it. In the stub's temporary folder that is every
// regular file in the extraction folder: the folder is new, made by this run with mode 0700, and only
// the walk writes into it, so nothing needs remembering however many entries there are.
// Where the folder may hold files of others (ovse extract into an existing folder, the
// stub's --extract-to), the files written are kept, by a WrittenFileLog the caller installs
// or by the walk itself (keptFiles), and asked before a mode is applied.
#pragma once

#include <stdint.h>

#include "walk_record.h"  // UnixModes, WrittenFileLog

// Called when an extraction starts.
void ForgetWrittenFiles(UnixModes& modes);
// Notes the open output file as written by this extraction.
void RememberWrittenFile(UnixModes& modes, int handle);
// The central record's mode for the entry `name` (as read, converted) under `folder`;
// freshFolder as the walk's.
void ApplyCentralMode(UnixModes& modes, const char* folder, const char* name, bool freshFolder,
                      uint16_t versionMadeBy, uint32_t externalAttributes);
