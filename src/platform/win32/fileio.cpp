// File services on the W functions of Win32. Each operation keeps the contract and result
// convention of its header; the system's error codes (GetLastError) stand in for the
// platform's. Paths are UTF-8 in, turned into the system's form by ToWidePath; a file handle
// is the system's HANDLE, which holds its value in 32 bits (the system's promise for 64-bit
// processes), so it travels as an int.
#include "win32.h"
#include "win32_private.h"

OVSE_PER_THREAD uint16_t FileError;
OVSE_PER_THREAD uint16_t lastDosError;
OVSE_PER_THREAD bool fsOpenFoundFile;

namespace {

constexpr int NoMoreFiles = 18;  // the end of a search, as the callers know it
// A folder that a console window or a virus scanner holds open refuses its removal with a
// sharing violation for a moment after the program using it ended: a console command's
// console host starts in the command's folder and may outlive it by a second or more (seen
// under Wine). So many tries, so far apart (3 s in all), before it counts as failed.
constexpr unsigned RemoveTries = 60;
constexpr DWORD RemovePauseMs = 50;

HANDLE Sys(int handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

int MapDosError() {
  switch (lastDosError) {
    case 0:
      FileError = FileErrorNone;
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      FileError = FileErrorNotFound;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      FileError = FileErrorTooManyOpen;
      break;
    default:
      FileError = FileErrorAccess;
      break;
  }
  return -1;
}

void NoteLastError() { lastDosError = static_cast<uint16_t>(::GetLastError()); }

int HandleFailure() {
  NoteLastError();
  FileError = FileErrorBadHandle;
  return -1;
}

// A path the program's own paths never turn into (a device, a stream, too long) reads as a
// path that does not exist.
bool ConvertPath(const char* path, wchar_t (&wide)[plat::WidePathChars]) {
  if (plat::ToWidePath(path, wide)) return true;
  lastDosError = ERROR_PATH_NOT_FOUND;
  return false;
}

bool IsFolder(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
}

uint8_t AttributesOf(DWORD a) {
  uint8_t out = static_cast<uint8_t>(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  // A reparse point (a link, a junction) is never reported as a folder: nothing walks into it.
  if (IsFolder(a)) out |= FileAttrFolder;
  return out;
}

// Takes the search's current entry into the record when it passes the mask; false otherwise
// (the mask refuses it, or its name does not fit and it has no short name).
bool TakeEntry(FindRecord* record, const WIN32_FIND_DATAW& data) {
  uint8_t attributes = AttributesOf(data.dwFileAttributes);
  if (attributes & ~record->mask & (FileAttrHidden | FileAttrSystem | FileAttrFolder)) return false;
  // A long name that does not fit the record is taken by its short form, which names the
  // same entry; a name with neither is passed over.
  const wchar_t* name = data.cFileName;
  if (::WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr) > static_cast<int>(FsNameBytes)) {
    if (!data.cAlternateFileName[0]) return false;
    name = data.cAlternateFileName;
  }
  plat::ToUtf8(name, record->name, FsNameBytes);
  record->attributes = attributes;
  return true;
}

int NextMatch(FindRecord* record) {
  WIN32_FIND_DATAW data;
  while (record->dir && ::FindNextFileW(record->dir, &data))
    if (TakeEntry(record, data)) return 0;
  FsFindClose(record);
  return NoMoreFiles;
}

}  // namespace

int FsOpen(const char* path, unsigned flags, unsigned) {
  lastDosError = 0;
  unsigned access = flags & 3;
  if (access == 3 || (flags & (OpenAppend | OpenExclusive | OpenText)) ||
      ((flags & OpenTruncate) && access == OpenReadOnly)) {
    FileError = FileErrorInvalid;
    return -1;
  }
  HANDLE file;
  if (path == plat::OwnImagePath) {
    file = plat::OpenOwnImage();
  } else {
    wchar_t wide[plat::WidePathChars];
    if (!ConvertPath(path, wide)) return MapDosError();
    static const DWORD modes[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    // Sharing as "deny none"; emptying is the truncation step below, as the contract has it.
    // A file is made or emptied only at its own name: a reparse point there (a link, a
    // junction) is refused. No open follows one: a link put there meanwhile, or one that is
    // only read, is opened as itself.
    const bool create = flags & OpenCreate;
    DWORD there = create ? ::GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
    file = INVALID_HANDLE_VALUE;
    if (there == INVALID_FILE_ATTRIBUTES || !(there & FILE_ATTRIBUTE_REPARSE_POINT))
      file = ::CreateFileW(wide, modes[access], FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  }
  // OPEN_ALWAYS tells an existing file by its last error, ERROR_ALREADY_EXISTS.
  fsOpenFoundFile = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (file == INVALID_HANDLE_VALUE) {
    NoteLastError();
    if (lastDosError == 0) lastDosError = ERROR_ACCESS_DENIED;
    return MapDosError();
  }
  int handle = static_cast<int>(reinterpret_cast<intptr_t>(file));
  if (flags & OpenTruncate) {
    uint16_t keep = FileError;
    if (FsSeek(handle, 0, 0) == -1 || FsWrite(handle, nullptr, 0) == -1) {
      if (lastDosError == 0) lastDosError = ERROR_DISK_FULL;
      ::CloseHandle(file);
      return MapDosError();
    }
    FileError = keep;
  }
  return handle;
}

int FsRead(int handle, void* buffer, uint16_t count) {
  lastDosError = 0;
  DWORD done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::ReadFile(Sys(handle), static_cast<char*>(buffer) + done, count - done, &n, nullptr))
      return HandleFailure();
    if (n == 0) break;
    done += n;
  }
  return static_cast<int>(done);
}

int FsWrite(int handle, const void* buffer, uint16_t count) {
  lastDosError = 0;
  if (count == 0)  // a zero-length write sets the end of the file at the current position
    return ::SetEndOfFile(Sys(handle)) ? 0 : HandleFailure();
  DWORD done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::WriteFile(Sys(handle), static_cast<const char*>(buffer) + done, count - done, &n, nullptr)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) break;
      return HandleFailure();
    }
    if (n == 0) break;
    done += n;
  }
  if (done < count) {
    FileError = FileErrorNoSpace;
    return -1;
  }
  return count;
}

int32_t FsSeek(int handle, int32_t offset, unsigned origin) {
  lastDosError = 0;
  if (origin > 2) {
    FileError = FileErrorInvalid;
    return -1;
  }
  LARGE_INTEGER distance, to;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(Sys(handle), distance, &to, origin)) return HandleFailure();  // 0, 1, 2 as FILE_BEGIN ...
  if (to.QuadPart > INT32_MAX) {
    ::SetLastError(ERROR_NEGATIVE_SEEK);
    return HandleFailure();
  }
  return static_cast<int32_t>(to.QuadPart);
}

int FsClose(int handle) {
  lastDosError = 0;
  return ::CloseHandle(Sys(handle)) ? 0 : HandleFailure();
}

int FsSetFileTime(int handle, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!::DosDateTimeToFileTime(dosDate, dosTime, &local) || !::LocalFileTimeToFileTime(&local, &utc) ||
      !::SetFileTime(Sys(handle), nullptr, &utc, &utc))
    return static_cast<int>(::GetLastError());
  return 0;
}

int FsDeleteFile(const char* path) {
  wchar_t wide[plat::WidePathChars];
  if (!ConvertPath(path, wide)) return ERROR_PATH_NOT_FOUND;
  DWORD attributes = ::GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(::GetLastError());
  // A link to a folder (or a junction) is removed as the folder entry it is, never followed.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return ::RemoveDirectoryW(wide) ? 0 : static_cast<int>(::GetLastError());
  // Read-only, hidden and system files too: the attributes go first (their outcome aside).
  ::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
  return ::DeleteFileW(wide) ? 0 : static_cast<int>(::GetLastError());
}

int FsFindFirst(const char* pattern, unsigned mask, FindRecord* record) {
  record->dir = nullptr;
  record->mask = static_cast<uint8_t>(mask);
  wchar_t wide[plat::WidePathChars];
  if (!ConvertPath(pattern, wide)) return ERROR_PATH_NOT_FOUND;
  WIN32_FIND_DATAW data;
  HANDLE search = ::FindFirstFileExW(wide, FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  record->dir = search;
  if (TakeEntry(record, data)) return 0;
  int result = NextMatch(record);
  return result == NoMoreFiles ? ERROR_FILE_NOT_FOUND : result;  // nothing matched: not found
}

int FsFindNext(FindRecord* record) { return NextMatch(record); }

void FsFindClose(FindRecord* record) {
  if (record->dir) ::FindClose(record->dir);
  record->dir = nullptr;
}

int FsRemoveFolder(char* path) {
  unsigned n = plat::lstrlen(path);
  if (n > 0 && IsSeparator(path[n - 1])) path[n - 1] = 0;
  wchar_t wide[plat::WidePathChars];
  if (!ConvertPath(path, wide)) return ERROR_PATH_NOT_FOUND;
  // A read-only, hidden or system folder (one with a desktop.ini) goes like any other.
  DWORD attributes = ::GetFileAttributesW(wide);
  if (IsFolder(attributes) && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
    ::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
  for (unsigned attempt = 1;; ++attempt) {
    if (::RemoveDirectoryW(wide)) return 0;
    DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION || attempt == RemoveTries) return static_cast<int>(error);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, RemovePauseMs, 0);  // a pause no input cuts short
  }
}

int FsMakeFolder(const char* path) {
  // Made, or a real folder (no reparse point) stands there already: callers make every parent
  // of an entry without remembering which exist. Anything else at the path, and every
  // refusal, fails with its FileError.
  lastDosError = 0;  // MapDosError sets FileError from it
  wchar_t wide[plat::WidePathChars];
  if (ConvertPath(path, wide) && !::CreateDirectoryW(wide, nullptr)) {
    NoteLastError();
    if (lastDosError == ERROR_ALREADY_EXISTS && IsFolder(::GetFileAttributesW(wide))) lastDosError = 0;
  }
  return MapDosError();
}

int FsChangeFolder(const char* path) {
  // A full path names its drive: the one call changes both.
  lastDosError = 0;  // MapDosError sets FileError from it
  wchar_t wide[plat::WidePathChars];
  if (ConvertPath(path, wide) && !::SetCurrentDirectoryW(wide)) NoteLastError();
  return MapDosError();
}

int FsGetAttributes(const char* path, unsigned, void*) {
  lastDosError = 0;  // MapDosError sets FileError from it
  wchar_t wide[plat::WidePathChars];
  if (!ConvertPath(path, wide)) return MapDosError();
  DWORD attributes = ::GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    NoteLastError();
  else if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
    lastDosError = ERROR_FILE_NOT_FOUND;  // hidden and system entries are not admitted by the search
  return MapDosError();
}

namespace {
// The short or long form of every component; the source itself when there is none, or it
// does not fit. `dest` may be `src`.
void ConvertForm(char* dest, const char* src, bool shortForm) {
  wchar_t wide[plat::WidePathChars], converted[plat::WidePathChars];
  char out[PathBufferBytes];
  DWORD n = 0;
  if (plat::ToWidePath(src, wide))
    n = shortForm ? ::GetShortPathNameW(wide, converted, plat::WidePathChars)
                  : ::GetLongPathNameW(wide, converted, plat::WidePathChars);
  // Without the long-path prefix: the file services put it back where a path needs it.
  const wchar_t* plain = converted;
  if (n > 4 && converted[0] == L'\\' && converted[1] == L'\\' && converted[2] == L'?' && converted[3] == L'\\') {
    plain += 4;
    if (plain[0] == L'U' && plain[1] == L'N' && plain[2] == L'C' && plain[3] == L'\\') {
      converted[6] = L'\\';  // \\?\UNC\server\... is \\server\...
      plain = converted + 6;
    }
  }
  if (n == 0 || n >= plat::WidePathChars || plat::ToUtf8(plain, out, sizeof out) + 1 >= sizeof out) {
    if (dest != src) plat::lstrcpyn(dest, src, PathBufferBytes);
    return;
  }
  plat::lstrcpy(dest, out);
}
}  // namespace

void FsShortPath(char* dest, const char* src) { ConvertForm(dest, src, true); }
void FsLongPath(char* dest, const char* src) { ConvertForm(dest, src, false); }

bool FsFreeSpace(const char* folder, uint64_t* freeBytes, uint32_t* blockBytes) {
  wchar_t wide[plat::WidePathChars];
  ULARGE_INTEGER available;  // what this user may still write (quotas count)
  if (!plat::ToWidePath(folder, wide) || !::GetDiskFreeSpaceExW(wide, &available, nullptr, nullptr)) return false;
  *freeBytes = available.QuadPart;
  // The cluster Windows formats NTFS and exFAT volumes with up to 16 TB: the system's own
  // figure would need the volume's root and a second call.
  *blockBytes = 4096;
  return true;
}
