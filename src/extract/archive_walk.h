// The archive walk: every record of the appended ZIP archive, front to back.
#pragma once

extern char EntryPath[262];      // current name as read, then its full target path (OEM)
extern char EntryPathAnsi[262];  // ANSI copy of the full target path, made at file creation
extern int outputHandle;         // the current output file; 0 when none is open
extern bool extractionActive;    // true from the start of ExtractAll to its return

// Message 37 with the package's path, then the unwind.
[[noreturn]] void ReportReadError();
