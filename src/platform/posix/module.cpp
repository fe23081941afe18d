// The program's own file, the temporary folder, the private per-user folder and the clock.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../limits.h"
#include "../platform.h"
#include "linux_calls.h"

// The ELF header of the program's own image, as the linker names it.
extern "C" const Elf64_Ehdr __ehdr_start __attribute__((visibility("hidden")));

namespace plat {

const char OwnImagePath[] = "/proc/self/exe";

namespace {

// What FindOwnImage found: the open file (-1: none) and its name, absolute, links resolved.
// Before FindOwnImage runs (the tools, the tests) the program's file is /proc/self/exe.
bool ownImageSought;
int ownImage = -1;
char ownImageName[4096];  // PATH_MAX: the longest name the system gives back
constexpr unsigned SfxMarkMaxBytes = 64;  // the most FindOwnImage compares

// The position in the program's file of the loaded byte at `address`, or -1 when no
// segment brought it from the file. The ELF header is loaded with the first segment (at its
// file offset 0), and its program headers with it.
long FileOffsetOf(const volatile void* address) {
  const char* image = reinterpret_cast<const char*>(&__ehdr_start);
  const Elf64_Phdr* segments = reinterpret_cast<const Elf64_Phdr*>(image + __ehdr_start.e_phoff);
  uintptr_t at = reinterpret_cast<uintptr_t>(address), bias = 0;
  bool first = true;
  for (unsigned i = 0; i < __ehdr_start.e_phnum; ++i) {
    const Elf64_Phdr& s = segments[i];
    if (s.p_type != PT_LOAD) continue;
    if (first) bias = reinterpret_cast<uintptr_t>(image) - s.p_vaddr;
    first = false;
    if (at - (bias + s.p_vaddr) < s.p_filesz) return static_cast<long>(at - bias - s.p_vaddr + s.p_offset);
  }
  return -1;
}

}  // namespace

void FindOwnImage(const char* programName, const volatile void* mark, unsigned bytes) {
  ownImageSought = true;
  long offset = FileOffsetOf(mark);
  // /proc/self/exe names the loader when the program was started through it, and is missing
  // without /proc; then the name the program was started by: AT_EXECFN (the loader's own
  // name too, before glibc 2.36), argv[0] as it stands (relative to the launch folder, still
  // the current one), or, without a '/', looked up on PATH as a shell does.
  bool bare = true;
  for (const char* p = programName; *p; ++p)
    if (*p == '/') bare = false;
  const char* path = getenv("PATH");
  char candidate[4096];
  for (unsigned i = 0; offset >= 0 && ownImage < 0; ++i) {
    const char* name = i == 0 ? OwnImagePath : i == 1 ? reinterpret_cast<const char*>(getauxval(AT_EXECFN)) : programName;
    if (i >= 2 && bare) {
      if (!path) break;
      // One entry of PATH, '/', the name; an empty entry is the current folder.
      unsigned n = 0;
      for (; *path && *path != ':'; ++path)
        if (n < sizeof candidate) candidate[n++] = *path;
      if (n > 0 && n < sizeof candidate) candidate[n++] = '/';
      path = *path ? path + 1 : nullptr;
      if (n + lstrlen(programName) >= sizeof candidate) continue;
      lstrcpy(candidate + n, programName);
      name = candidate;
    } else if (i > 2) {
      break;
    }
    if (!name || !name[0]) continue;
    // The one that holds the mark's bytes where the loaded image holds them.
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    uint8_t copy[SfxMarkMaxBytes];
    bool same = bytes <= sizeof copy &&
                linux_call::Call(SYS_pread64, fd, linux_call::Arg(copy), bytes, offset) == static_cast<long>(bytes);
    for (unsigned k = 0; same && k < bytes; ++k) same = copy[k] == static_cast<const volatile uint8_t*>(mark)[k];
    if (!same) {
      close(fd);
      continue;
    }
    ownImage = fd;
    if (!realpath(name, ownImageName)) lstrcpyn(ownImageName, name, sizeof ownImageName);
  }
}

int OpenOwnImage() {
  if (!ownImageSought) return open(OwnImagePath, O_RDONLY | O_CLOEXEC);
  int fd = ownImage < 0 ? -ENOENT : linux_call::FileControl(ownImage, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) return fd;
  errno = -fd;
  return -1;
}

unsigned GetModuleFileName(char* path, unsigned size) {
  if (size == 0) return 0;
  // A longer path is cut to its first size - 1 characters, as Windows does; the file itself
  // is opened through OwnImagePath, never through this text.
  long n;
  if (ownImageSought) {
    lstrcpyn(path, ownImageName, size);
    n = lstrlen(path);
  } else {
    n = linux_call::ReadLink(OwnImagePath, path, size - 1);
    if (n < 0) n = 0;
    path[n] = 0;
  }
  return static_cast<unsigned>(n);
}

namespace {
// A folder whose path holds a backslash names another place once the file services have
// turned it into '/'.
bool HasBackslash(const char* path) {
  for (; *path; ++path)
    if (*path == '\\') return true;
  return false;
}
}  // namespace

unsigned GetTempFileName(unsigned, const char* prefix, unsigned, char* path) {
  // A name like /tmp/OVSE1a2b.TMP; the number mixes the process id, the clock and a counter
  // so that two copies started at once pick different names, and O_EXCL settles any race.
  // The name's folder is where the command will run: a $TMPDIR (or /tmp) that cannot hold it
  // (read-only, no free inodes, every name taken, mounted noexec) gives way to the private
  // per-user folder.
  static unsigned counter = 0;
  char root[PathBufferBytes];
  const char* dir = getenv("TMPDIR");
  lstrcpyn(root, (dir && dir[0] == '/') ? dir : "/tmp", sizeof root);
  for (unsigned pass = 0; pass < 2; ++pass) {
    if (pass == 1 && GetWindowsDirectory(root, sizeof root) == 0) break;
    for (unsigned attempt = 0; attempt < 1000 && !HasBackslash(root); ++attempt) {
      unsigned number =
          (static_cast<unsigned>(linux_call::GetPid()) * 2654435761u + GetTickCount() + counter++ * 40503u) &
          0xFFFF;
      if (number == 0) continue;
      if (wsprintf(path, PathBufferBytes, "%s/%s%x.TMP", root, prefix, number) >= static_cast<int>(PathChars))
        break;
      int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
      if (fd >= 0) {
        close(fd);
        // The executable bit is there: only a noexec mount refuses it.
        if (linux_call::Access(path, X_OK) == 0) return number;
        unlink(path);
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  path[0] = 0;
  return 0;
}

unsigned GetWindowsDirectory(char* path, unsigned size) {
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  int n;
  if (cache && cache[0] == '/') {
    n = wsprintf(path, size, "%s/ovse", cache);
  } else if (home && home[0] == '/') {
    n = wsprintf(path, size, "%s/.cache", home);
    if (static_cast<unsigned>(n) + 1 >= size) return 0;
    mkdir(path, 0700);
    n = wsprintf(path, size, "%s/.cache/ovse", home);
  } else {
    return 0;
  }
  if (static_cast<unsigned>(n) + 1 >= size) return 0;
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return 0;
  // The folder must be a real folder of ours: a link or another user's folder is not private.
  struct stat st;
  if (linux_call::LinkStatus(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != linux_call::GetEffectiveUser()) return 0;
  return static_cast<unsigned>(n);
}

uint32_t GetTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace plat
