// File services: every file and folder operation of the program.
//
// Three result conventions:
//   1. -1 on failure with FileError telling why: FsOpen, FsRead, FsWrite, FsSeek, FsClose,
//      FsMakeFolder, FsChangeFolder, FsGetAttributes.
//   2. 0 on success, otherwise the platform's error code (never 0); FileError untouched:
//      FsDeleteFile, FsFindFirst, FsFindNext, FsRemoveFolder, FsSetFileTime.
//   3. no failure result: FsShortPath, FsLongPath.
//
// Paths are NUL-terminated, at most PathChars characters; callers build them with '\' separators,
// which become '/' on Linux. There are no drive letters on Linux: drive steps do nothing.
// A symbolic link is never reported as a folder (attributes come from lstat or the entry type).
#pragma once

#include <stdint.h>

#include "limits.h"

// errno-like code left by convention-1 operations (the POSIX numbers of the same conditions).
enum : uint16_t {
  FileErrorNone = 0,
  FileErrorNotFound = 2,
  FileErrorBadHandle = 9,
  FileErrorAccess = 13,
  FileErrorInvalid = 22,
  FileErrorTooManyOpen = 24,
  FileErrorNoSpace = 28,
};
// The codes are the calling thread's where engines run on several threads: the crew of
// workers (Linux) and the engine library of the tools and the tests.
#if defined(OVSE_FAULT_SEAMS)
#define OVSE_PER_THREAD thread_local
#else
#define OVSE_PER_THREAD
#endif
extern OVSE_PER_THREAD uint16_t FileError;
// The platform's code of the last failed call within the current operation (0 when none).
extern OVSE_PER_THREAD uint16_t lastDosError;

// Set by every FsOpen that succeeds: true when OpenCreate found the file there already (and
// opened it, emptied with OpenTruncate) instead of making it.
extern OVSE_PER_THREAD bool fsOpenFoundFile;

// Open flags.
enum : uint16_t {
  OpenReadOnly = 0x0000,
  OpenWriteOnly = 0x0001,
  OpenReadWrite = 0x0002,
  OpenAppend = 0x0008,      // refused
  OpenCreate = 0x0100,
  OpenTruncate = 0x0200,    // refused together with OpenReadOnly
  OpenExclusive = 0x0400,   // refused
  OpenText = 0x4000,        // refused
  OpenBinary = 0x8000,      // accepted, no effect
};
// The permission bits a file that FsOpen creates is given, less the umask (Linux).
constexpr unsigned FsCreatedMode = 0666;

// Attribute bits of a FindRecord and of search masks.
enum : uint8_t {
  FileAttrReadOnly = 0x01,  // not reported by searches on Linux
  FileAttrHidden = 0x02,  // on Linux: a name that begins with '.', other than "." and ".."
  FileAttrSystem = 0x04,
  FileAttrFolder = 0x10,
  FileAttrArchive = 0x20,
};

// What a search must find to delete a folder's tree: every entry, hidden and system ones and
// folders.
constexpr unsigned SearchAttributes = FileAttrHidden | FileAttrSystem | FileAttrFolder;

// Either separator a caller's path may hold: '\' as the program composes paths, '/' as
// archives and Linux write them.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

constexpr unsigned FsPathBytes = PathBufferBytes;  // private path copies
constexpr unsigned FsNameBytes = NameBytes;        // one name component

// The state of one directory search. The caller owns it and passes the same record to every
// FsFindNext of one search, so several searches can be open at once.
struct FindRecord {
  uint8_t attributes;        // of the entry found; FileAttrFolder set for a real folder
  char name[FsNameBytes];    // the entry's name, NUL-terminated
  // Search state, private to the file services.
  void* dir;                 // the open directory stream; closed when the search ends
  uint8_t mask;
  char folder[FsPathBytes];  // the searched folder, with '/' separators
};

// Convention 1. With OpenCreate, FsOpen makes or empties only a regular file at the path's
// own name: a link there (Windows: any reparse point), a folder, a fifo, a socket or a device
// is refused (FileErrorAccess), and the open never blocks or follows it.
int FsOpen(const char* path, unsigned flags, unsigned permission = 0);
int FsRead(int handle, void* buffer, uint16_t count);
// Reads at `offset` without moving the handle's position: several threads may read one handle.
int FsReadAt(int handle, void* buffer, uint16_t count, uint32_t offset);
int FsWrite(int handle, const void* buffer, uint16_t count);
int32_t FsSeek(int handle, int32_t offset, unsigned origin);  // origin 0 start, 1 current, 2 end
int FsClose(int handle);
int FsMakeFolder(const char* path);  // 0 also when a real folder is there already
int FsChangeFolder(const char* path);
int FsGetAttributes(const char* path, unsigned mask = 0, void* result = nullptr);

// Convention 2.
int FsSetFileTime(int handle, uint16_t dosDate, uint16_t dosTime);  // local time
int FsDeleteFile(const char* path);  // read-only files too
// `pattern` is a folder's path and "*.*", every name in it: the one search the program makes
// (any other last component finds nothing, ENOENT).
int FsFindFirst(const char* pattern, unsigned mask, FindRecord* record);
int FsFindNext(FindRecord* record);  // 18 at the end
int FsRemoveFolder(char* path);      // cuts one trailing separator in the caller's text
// Ends a search before FsFindNext reached its end (a search that reached it is closed).
void FsFindClose(FindRecord* record);

// Convention 3: Linux has one form of names, so both give back the source unchanged.
void FsShortPath(char* dest, const char* src);
void FsLongPath(char* dest, const char* src);

// The room an unprivileged writer has on the file system that holds `folder`, and that file
// system's unit of allocation, both in bytes; false when the system does not tell.
bool FsFreeSpace(const char* folder, uint64_t* freeBytes, uint32_t* blockBytes);

// The operations a fault seam can fail (the stub has the names only).
enum : unsigned {
  FileCallOpen = 1,
  FileCallRead = 2,
  FileCallWrite = 4,
  FileCallSeek = 8,
  FileCallsAll = 15,
};

#ifdef OVSE_FAULT_SEAMS
// Test seam (the engine library only; the stub has none): the n-th call from now of the chosen
// operations fails once, as a convention-1 failure with FileError = error (lastDosError the
// same POSIX number; 0 for FileErrorNoSpace, as a short write leaves it). 0 turns it off. A
// fault loop raises n until a pass fires no fault: then every chosen call of the pass has
// failed once.
void FailFileCallAfter(unsigned n, uint16_t error, unsigned calls = FileCallsAll);
// Faults fired since the last FailFileCallAfter (0 or 1), and the operation the fault hit
// (a FileCall… bit; 0 when none fired).
unsigned FileFaultsFired();
unsigned FileFaultCall();
#endif
