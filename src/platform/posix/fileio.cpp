// File services on Linux. Each operation keeps the contract and result convention of its
// header; errno values stand in for the platform's error codes.
#include "../fileio.h"

#include "../platform.h"
#include "linux_calls.h"
#include "posix_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

OVSE_PER_THREAD uint16_t FileError;
OVSE_PER_THREAD uint16_t lastDosError;
OVSE_PER_THREAD bool fsOpenFoundFile;

namespace {

constexpr int NoMoreFiles = 18;  // the end of a search, as the callers know it

// The small string helpers are written out here: each C library function the stub imports
// costs its image a symbol, a relocation and a call stub.

// Copies a NUL-terminated text with its terminator.
void CopyText(char* out, const char* text) { memmove(out, text, strlen(text) + 1); }

// The last '/' of a path, or nullptr.
char* LastSlash(const char* path) {
  const char* slash = nullptr;
  for (; *path; ++path)
    if (*path == '/') slash = path;
  return const_cast<char*>(slash);
}

// Copies a caller's path into a private buffer with '/' separators. A path that does not fit
// is refused as not found, so that no operation (not even FsMakeFolder) takes it as done.
bool ConvertPath(char (&out)[FsPathBytes], const char* path) {
  if (plat::ToPosixPath(path, out)) return true;
  lastDosError = ENOENT;
  return false;
}

int MapDosError() {
  switch (lastDosError) {
    case 0:
      FileError = FileErrorNone;
      return 0;
    case ENOENT:
    case ENOTDIR:
      FileError = FileErrorNotFound;
      break;
    case EMFILE:
    case ENFILE:
      FileError = FileErrorTooManyOpen;
      break;
    default:
      FileError = FileErrorAccess;
      break;
  }
  return -1;
}

int HandleFailure() {
  lastDosError = static_cast<uint16_t>(errno);
  FileError = FileErrorBadHandle;
  return -1;
}

bool IsHiddenName(const char* name) {
  return name[0] == '.' && name[1] != 0 && !(name[1] == '.' && name[2] == 0);
}

const char* LastComponent(const char* path) {
  const char* slash = LastSlash(path);
  return slash ? slash + 1 : path;
}

// Reads entries until one passes the record's mask; closes the search at its end. The folder
// bit comes from the entry's type as the folder lists it (a link is never a folder); only a
// file system that does not tell the type costs an lstat per entry. Read-only is not
// reported: nothing reads it, and it would cost that lstat everywhere.
int NextMatch(FindRecord* record) {
  DIR* dir = static_cast<DIR*>(record->dir);
  if (!dir) return NoMoreFiles;
  while (dirent* entry = readdir(dir)) {
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      char full[FsPathBytes + FsNameBytes + 1];  // room for any folder, '/' and name
      plat::wsprintf(full, sizeof full, "%s/%s", record->folder, entry->d_name);
      struct stat st;
      if (linux_call::LinkStatus(full, &st) != 0) continue;  // vanished since readdir
      folder = S_ISDIR(st.st_mode);
    }
    uint8_t attributes = folder ? FileAttrFolder : 0;
    if (IsHiddenName(entry->d_name)) attributes |= FileAttrHidden;
    if (attributes & ~record->mask & (FileAttrHidden | FileAttrSystem | FileAttrFolder)) continue;
    record->attributes = attributes;
    CopyText(record->name, entry->d_name);
    return 0;
  }
  FsFindClose(record);
  return NoMoreFiles;
}

#ifdef OVSE_FAULT_SEAMS
unsigned faultCountdown;  // 0 = off; otherwise the chosen call that reaches 1 fails
unsigned faultCalls;      // the FileCall… bits that count
uint16_t faultError;
unsigned faultsFired;
unsigned faultCall;

// True when this call is the one to fail; FileError and lastDosError then tell the failure.
// The countdown is shared by the engines of a crew, which make their calls on their threads:
// exactly one call reaches 1.
bool InjectedFault(unsigned call) {
  if (__atomic_load_n(&faultCountdown, __ATOMIC_RELAXED) == 0 || !(faultCalls & call)) return false;
  unsigned left = __atomic_load_n(&faultCountdown, __ATOMIC_RELAXED);
  do {
    if (left == 0) return false;
  } while (!__atomic_compare_exchange_n(&faultCountdown, &left, left - 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  if (left != 1) return false;
  __atomic_add_fetch(&faultsFired, 1u, __ATOMIC_RELAXED);
  faultCall = call;
  FileError = faultError;
  lastDosError = faultError == FileErrorNoSpace ? 0 : faultError;
  return true;
}
#else
constexpr bool InjectedFault(unsigned) { return false; }  // the stub: no seam, no code
#endif

}  // namespace

#ifdef OVSE_FAULT_SEAMS
void FailFileCallAfter(unsigned n, uint16_t error, unsigned calls) {
  faultCountdown = n;
  faultCalls = calls;
  faultError = error;
  faultsFired = 0;
  faultCall = 0;
}
unsigned FileFaultsFired() { return faultsFired; }
unsigned FileFaultCall() { return faultCall; }
#endif

int FsOpen(const char* path, unsigned flags, unsigned) {
  char copy[FsPathBytes];
  if (InjectedFault(FileCallOpen)) return -1;
  lastDosError = 0;
  unsigned access = flags & 3;
  if (access == 3 || (flags & (OpenAppend | OpenExclusive | OpenText)) ||
      ((flags & OpenTruncate) && access == OpenReadOnly)) {
    FileError = FileErrorInvalid;
    return -1;
  }
  int fd;
  if (path == plat::OwnImagePath) {  // the file the program found itself in, read only
    fd = access == OpenReadOnly ? plat::OpenOwnImage() : (errno = EACCES, -1);
    fsOpenFoundFile = false;
  } else {
    if (!ConvertPath(copy, path)) return MapDosError();  // AnsiToOem is the identity here
    int mode = access == OpenReadOnly ? O_RDONLY : access == OpenWriteOnly ? O_WRONLY : O_RDWR;
    // A file is made or emptied only at its own name: a link standing there is refused, and so
    // is anything else that is not a regular file (below). O_NONBLOCK: a fifo at the name must
    // not hold the open; O_NOCTTY: a terminal there must not become the program's.
    if (flags & OpenCreate) mode |= O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // At open, not as a truncation afterwards: the kernel skips O_TRUNC on a file this open
    // creates, while a truncation to 0 marks the file on ext4 for write-back at its close
    // (auto_da_alloc), which forced every extracted file to disk.
    if (flags & OpenTruncate) mode |= O_TRUNC;
    // Made new if it can be, so that a file found there is known (a later entry of the same
    // name is told): the second open only where the first found one.
    fd = open(copy, mode | O_CLOEXEC | ((flags & OpenCreate) ? O_EXCL : 0), FsCreatedMode);
    fsOpenFoundFile = fd < 0 && errno == EEXIST;
    if (fsOpenFoundFile) fd = open(copy, mode | O_CLOEXEC, FsCreatedMode);
  }
  if (fd < 0) {
    lastDosError = static_cast<uint16_t>(errno);
    return MapDosError();
  }
  // A fifo, a socket or a device at an output file's name would take the data elsewhere or
  // block the writes for ever: refused as a link is.
  struct stat st;
  if ((flags & OpenCreate) && (linux_call::OpenFileStatus(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    lastDosError = EACCES;
    return MapDosError();
  }
  if (fd < 3) {  // 0 means "no file" to every caller; keep the standard descriptors clear
    int moved = linux_call::FileControl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (moved < 0) {
      lastDosError = static_cast<uint16_t>(-moved);
      return MapDosError();
    }
    fd = moved;
  }
  return fd;
}

namespace {
// Reads until `count` bytes are in or the file ends: at the handle's position (offset < 0),
// or at `offset` without moving it.
int ReadFully(int handle, void* buffer, uint16_t count, int64_t offset) {
  if (InjectedFault(FileCallRead)) return -1;
  lastDosError = 0;
  size_t done = 0;
  while (done < count) {
    char* to = static_cast<char*>(buffer) + done;
    ssize_t n = offset < 0 ? read(handle, to, count - done) : pread(handle, to, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HandleFailure();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}
}  // namespace

int FsRead(int handle, void* buffer, uint16_t count) { return ReadFully(handle, buffer, count, -1); }

int FsReadAt(int handle, void* buffer, uint16_t count, uint32_t offset) {
  return ReadFully(handle, buffer, count, offset);
}

int FsWrite(int handle, const void* buffer, uint16_t count) {
  if (InjectedFault(FileCallWrite)) return -1;
  lastDosError = 0;
  if (count == 0) {  // a zero-length write sets the end of the file at the current position
    off_t here = lseek(handle, 0, SEEK_CUR);
    if (here < 0 || ftruncate(handle, here) != 0) return HandleFailure();
    return 0;
  }
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(handle, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // disk full
      return HandleFailure();
    }
    done += static_cast<size_t>(n);
  }
  if (done < count) {
    FileError = FileErrorNoSpace;
    return -1;
  }
  return count;
}

int32_t FsSeek(int handle, int32_t offset, unsigned origin) {
  if (InjectedFault(FileCallSeek)) return -1;
  lastDosError = 0;
  if (origin > 2) {
    FileError = FileErrorInvalid;
    return -1;
  }
  static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t to = lseek(handle, offset, whence[origin]);
  if (to < 0) return HandleFailure();
  if (to > INT32_MAX) {
    errno = EOVERFLOW;
    return HandleFailure();
  }
  return static_cast<int32_t>(to);
}

int FsClose(int handle) {
  lastDosError = 0;
  if (close(handle) != 0) return HandleFailure();
  return 0;
}

namespace {
time_t DosToLocalTime(uint16_t dosDate, uint16_t dosTime) {
  struct tm local = {};
  local.tm_year = 80 + (dosDate >> 9);
  local.tm_mon = ((dosDate >> 5) & 15) - 1;
  local.tm_mday = dosDate & 31;
  local.tm_hour = dosTime >> 11;
  local.tm_min = (dosTime >> 5) & 63;
  local.tm_sec = (dosTime & 31) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}
}  // namespace

int FsSetFileTime(int handle, uint16_t dosDate, uint16_t dosTime) {
  // The last conversion is kept: the entries of a package mostly share their time, and every
  // mktime looks at the time zone's file again. Each thread keeps its own (a crew's members
  // date their files at once).
  static thread_local bool converted;
  static thread_local uint32_t lastDateTime;
  static thread_local time_t lastTime;
  uint32_t dateTime = static_cast<uint32_t>(dosDate) << 16 | dosTime;
  if (!converted || dateTime != lastDateTime) {
    converted = true;
    lastDateTime = dateTime;
    lastTime = DosToLocalTime(dosDate, dosTime);
  }
  time_t t = lastTime;
  if (t == static_cast<time_t>(-1)) return EINVAL;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  return -linux_call::SetFileTimes(handle, times);
}

int FsDeleteFile(const char* path) {
  char copy[FsPathBytes];
  if (!ConvertPath(copy, path)) return ENOENT;
  // Linux deletes a read-only file as it is: only the folder's permission counts. A link is
  // deleted itself, never what it points to.
  return unlink(copy) == 0 ? 0 : errno;
}

int FsFindFirst(const char* pattern, unsigned mask, FindRecord* record) {
  char copy[FsPathBytes];
  record->dir = nullptr;
  if (!ConvertPath(copy, pattern)) return ENOENT;
  char* slash = LastSlash(copy);
  const char* last = slash ? slash + 1 : copy;
  if (last[0] != '*' || last[1] != '.' || last[2] != '*' || last[3] != 0) return ENOENT;
  if (slash) {
    *slash = 0;
    CopyText(record->folder, copy[0] ? copy : "/");
  } else {
    CopyText(record->folder, ".");
  }
  record->mask = static_cast<uint8_t>(mask);
  DIR* dir = opendir(record->folder);
  if (!dir) return errno;
  record->dir = dir;
  int result = NextMatch(record);
  return result == NoMoreFiles ? ENOENT : result;  // nothing matched: file not found
}

int FsFindNext(FindRecord* record) { return NextMatch(record); }

void FsFindClose(FindRecord* record) {
  if (record->dir) closedir(static_cast<DIR*>(record->dir));
  record->dir = nullptr;
}

int FsRemoveFolder(char* path) {
  size_t n = strlen(path);
  if (n > 0 && IsSeparator(path[n - 1])) path[n - 1] = 0;
  char copy[FsPathBytes];
  if (!ConvertPath(copy, path)) return ENOENT;
  return rmdir(copy) == 0 ? 0 : errno;
}

namespace {
template <typename Call>
int FsPathCall(const char* path, Call call) {
  FileError = 0;
  lastDosError = 0;
  char copy[FsPathBytes];
  if (ConvertPath(copy, path) && call(copy) != 0) lastDosError = static_cast<uint16_t>(errno);
  return MapDosError();
}
}  // namespace

int FsMakeFolder(const char* path) {
  // Made, or a real folder (not a link) stands there already: callers make every parent of
  // an entry without remembering which exist. Anything else at the path (a file, a link),
  // and every refusal (no permission, read-only, full, too long), fails with its FileError,
  // so that a caller can go on to another folder.
  return FsPathCall(path, [](const char* p) {
    if (mkdir(p, 0777) == 0) return 0;
    if (errno != EEXIST) return -1;
    struct stat st;
    int status = linux_call::LinkStatus(p, &st);
    if (status == 0) return S_ISDIR(st.st_mode) ? 0 : -1;  // errno stays EEXIST
    errno = -status;
    return -1;
  });
}

int FsChangeFolder(const char* path) {
  // No drive letters on Linux: the drive step has nothing to select.
  return FsPathCall(path, [](const char* p) { return chdir(p); });
}

int FsGetAttributes(const char* path, unsigned, void*) {
  char copy[FsPathBytes];
  FileError = 0;
  lastDosError = 0;
  if (!ConvertPath(copy, path)) return MapDosError();
  struct stat st;
  if (int status = linux_call::LinkStatus(copy, &st))
    lastDosError = static_cast<uint16_t>(-status);
  else if (IsHiddenName(LastComponent(copy)))
    lastDosError = ENOENT;  // hidden entries are not admitted by the search
  return MapDosError();
}

void FsShortPath(char* dest, const char* src) {
  size_t n = 0;
  while (n < FsPathBytes - 1 && src[n]) ++n;
  memmove(dest, src, n);
  dest[n] = 0;
}

void FsLongPath(char* dest, const char* src) { FsShortPath(dest, src); }

bool FsFreeSpace(const char* folder, uint64_t* freeBytes, uint32_t* blockBytes) {
  char copy[FsPathBytes];
  struct statfs fs;
  if (!ConvertPath(copy, folder) || linux_call::FileSystemOf(copy, &fs) != 0) return false;
  // f_frsize is the unit of f_bavail and of allocation; 0 on old kernels, where f_bsize is.
  uint32_t unit = static_cast<uint32_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
  *freeBytes = static_cast<uint64_t>(fs.f_bavail) * unit;
  *blockBytes = unit;
  return true;
}
