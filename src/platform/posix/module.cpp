// The program's own file, the temporary folder, the private per-user folder and the clock.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../limits.h"
#include "../platform.h"
#include "linux_calls.h"

namespace plat {

const char OwnImagePath[] = "/proc/self/exe";

unsigned GetModuleFileName(char* path, unsigned size) {
  if (size == 0) return 0;
  // A longer path is cut to its first size - 1 characters, as Windows does; the file itself
  // is opened through OwnImagePath, never through this text.
  long n = linux_call::ReadLink(OwnImagePath, path, size - 1);
  if (n < 0) n = 0;
  path[n] = 0;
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
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != linux_call::GetEffectiveUser()) return 0;
  return static_cast<unsigned>(n);
}

uint32_t GetTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace plat
