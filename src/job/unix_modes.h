// Unix permissions of the extracted files. The walk meets an entry's mode only in its central
// record, after every file has been written and closed. A central record made on Unix names a
// path, and its permission bits are applied to the regular file now at that path (never
// through a link) when this extraction wrote it. In the stub's temporary folder that is every
// regular file in TargetFolder: the folder is new, made by this run with mode 0700, and only
// the walk writes into it, so nothing needs remembering however many entries there are.
// Where the folder may hold files of others (ovse extract into an existing folder, the
// stub's --extract-to), the files written are kept, by a WrittenFileLog the caller installs
// or by the walk itself (keepWrittenFiles), and asked before a mode is applied.
#pragma once

#include <stdint.h>

#include "../platform/platform.h"

struct WrittenFileLog {
  void (*forget)();                               // an extraction starts
  void (*note)(const plat::FileIdentity& file);   // a file was written and is about to close
  bool (*holds)(const plat::FileIdentity& file);  // this extraction wrote the file
};
// Unset (the stub): every regular file in TargetFolder is one this extraction wrote, unless
// keepWrittenFiles is set.
extern const WrittenFileLog* writtenFileLog;
// Set where the stub extracts into a folder that may hold files of others (--extract-to):
// without a caller's log, the extraction keeps the identities of the files it writes itself,
// up to MaxEntries (the format's count of entries; a file beyond it gets no mode).
extern bool keepWrittenFiles;

// Called when an extraction starts.
void ForgetWrittenFiles();
// Notes the open output file as written by this extraction.
void RememberWrittenFile(int handle);
// The central record's mode for the name now in EntryPath (as read, converted).
void ApplyCentralMode(uint16_t versionMadeBy, uint32_t externalAttributes);
