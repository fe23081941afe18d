// GetModuleHandle for a file path: is the file loaded by a running program? On Linux a
// loaded file is one mapped into some process; /proc/<pid>/maps lists each mapping with the
// device (major:minor, hex) and inode of its file, which are compared with the file's own.
// Processes whose maps cannot be read (other users', when not root) are not seen.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "../platform.h"

namespace plat {

namespace {

constexpr unsigned MapsChunkBytes = 4096;

// Parses one hexadecimal or decimal field starting at `p`; moves p behind it.
uint64_t ParseNumber(const char*& p, const char* end, unsigned base) {
  uint64_t v = 0;
  for (; p < end; ++p) {
    unsigned c = static_cast<unsigned char>(*p), d;
    if (c - '0' < 10u) d = c - '0';
    else if (base == 16 && (c | 0x20) - 'a' < 6u) d = (c | 0x20) - 'a' + 10;
    else break;
    v = v * base + d;
  }
  return v;
}

// The fields of a maps line: address perms offset dev inode [path]. True when dev and inode
// are those asked for.
bool LineMatches(const char* line, const char* end, unsigned major_, unsigned minor_, uint64_t inode) {
  const char* p = line;
  for (int field = 0; field < 3; ++field) {  // skip address, perms, offset
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
  }
  uint64_t ma = ParseNumber(p, end, 16);
  if (p >= end || *p != ':') return false;
  ++p;
  uint64_t mi = ParseNumber(p, end, 16);
  while (p < end && *p == ' ') ++p;
  uint64_t ino = ParseNumber(p, end, 10);
  return ino == inode && ino != 0 && ma == major_ && mi == minor_;
}

// Reads one process's maps line by line through a fixed chunk; a line longer than the chunk
// is judged by its start, which holds every field compared.
bool ProcessMaps(const char* mapsPath, unsigned major_, unsigned minor_, uint64_t inode) {
  int fd = open(mapsPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char chunk[MapsChunkBytes];
  unsigned fill = 0;
  bool skipping = false;  // inside the rest of a line already judged
  bool found = false;
  while (!found) {
    ssize_t n = read(fd, chunk + fill, sizeof chunk - fill);
    if (n <= 0) break;
    fill += static_cast<unsigned>(n);
    unsigned start = 0;
    for (unsigned i = 0; i < fill; ++i) {
      if (chunk[i] != '\n') continue;
      if (!skipping && LineMatches(chunk + start, chunk + i, major_, minor_, inode)) {
        found = true;
        break;
      }
      skipping = false;
      start = i + 1;
    }
    if (found) break;
    if (start == 0 && fill == sizeof chunk) {  // one line fills the chunk: judge its start
      if (!skipping && LineMatches(chunk, chunk + fill, major_, minor_, inode)) found = true;
      skipping = true;
      fill = 0;
      continue;
    }
    for (unsigned i = start; i < fill; ++i) chunk[i - start] = chunk[i];
    fill -= start;
  }
  close(fd);
  return found;
}

}  // namespace

unsigned GetModuleHandleByPath(const char* path) {
  char copy[262];
  unsigned n = 0;
  for (; path[n] && n < sizeof copy - 1; ++n) copy[n] = path[n] == '\\' ? '/' : path[n];
  if (path[n]) return 0;  // longer than any path the program makes
  copy[n] = 0;
  struct stat st;
  if (stat(copy, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  unsigned ma = major(st.st_dev), mi = minor(st.st_dev);

  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  unsigned found = 0;
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    unsigned pid = 0;
    bool numeric = name[0] != 0;
    for (const char* p = name; *p; ++p) {
      if (*p < '0' || *p > '9') { numeric = false; break; }
      pid = pid * 10 + static_cast<unsigned>(*p - '0');
    }
    if (!numeric || pid == 0) continue;
    char mapsPath[32];
    wsprintf(mapsPath, sizeof mapsPath, "/proc/%u/maps", pid);
    if (ProcessMaps(mapsPath, ma, mi, static_cast<uint64_t>(st.st_ino))) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace plat
