// GetModuleHandle for a file path: is the file loaded by a running program? On Linux a
// loaded file is one mapped into some process; /proc/<pid>/maps lists each mapping with the
// device (major:minor, hex) and inode of its file, which are compared with the file's own.
// Processes whose maps cannot be read (other users', when not root) are not seen.
// FolderHolder reads the same listing for the paths of a process's mappings, its current
// folder and its program.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "linux_calls.h"
#include "posix_path.h"
#include "process_list.h"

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

// The numbers of a device as the maps files show them, from Linux's 64-bit dev_t: the major
// in bits 8..19 and 44..63, the minor in bits 0..7 and 20..43. (glibc's major() and minor()
// are calls in a size-optimised build: two more imports for a few shifts.)
unsigned DeviceMajor(uint64_t dev) {
  return static_cast<unsigned>(((dev >> 8) & 0xFFF) | ((dev >> 32) & 0xFFFFF000u));
}
unsigned DeviceMinor(uint64_t dev) {
  return static_cast<unsigned>((dev & 0xFF) | ((dev >> 12) & 0xFFFFFF00u));
}

// One mapped file: the device's numbers and the inode.
struct Mapped {
  unsigned major_, minor_;
  uint64_t inode;
  bool operator==(const Mapped& o) const {
    return inode == o.inode && major_ == o.major_ && minor_ == o.minor_;
  }
};

// The snapshot of every mapped file, taken at the first lookup while one is wanted (during an
// extraction) and used for every later lookup until it is ended: the scan of all processes
// costs milliseconds, and an extraction over existing files asks for every file. More files
// than it holds make the snapshot unusable, and each lookup scans again.
// An open-addressed set: a file mapped by many processes (libc) takes one slot, so only the
// machine's distinct mapped files count against the limit. A slot with inode 0 is empty (the
// maps files show 0 only for mappings without a file, which are never added). The set stays at
// most three quarters full, so every probe meets an empty slot.
constexpr unsigned SnapshotSlots = 8192;  // a power of two
constexpr unsigned SnapshotLimit = SnapshotSlots / 4 * 3;
Mapped snapshot[SnapshotSlots];
unsigned snapshotCount;

// The slot that holds `m`, or the empty slot where it belongs.
Mapped* SnapshotSlot(const Mapped& m) {
  unsigned i = static_cast<unsigned>(m.inode * 0x9E3779B97F4A7C15u >> 32) ^ m.minor_ ^ m.major_ << 8;
  for (;; ++i) {
    Mapped* slot = &snapshot[i % SnapshotSlots];
    if (slot->inode == 0 || *slot == m) return slot;
  }
}
enum SnapshotState : uint8_t { SnapshotOff, SnapshotWanted, SnapshotTaken, SnapshotOverflow };
SnapshotState snapshotState;

// The fields of a maps line: address perms offset dev inode [path]. False for a mapping
// without a file (inode 0).
bool ParseLine(const char* line, const char* end, Mapped* out) {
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
  out->inode = ParseNumber(p, end, 10);
  out->major_ = static_cast<unsigned>(ma);
  out->minor_ = static_cast<unsigned>(mi);
  return out->inode != 0;
}

// The folder FolderHolder looks for (its real path, without a '/' at its end), while it looks.
const char* heldFolder;
unsigned heldLength;

// Whether the path text [p, end) is heldFolder or lies inside it.
bool InHeldFolder(const char* p, const char* end) {
  if (end - p < static_cast<long>(heldLength)) return false;
  for (unsigned i = 0; i < heldLength; ++i)
    if (p[i] != heldFolder[i]) return false;
  return end - p == static_cast<long>(heldLength) || p[heldLength] == '/';
}

// With heldFolder: true when the line maps a file inside it (the path field is the line's
// first '/': the fields before it have none). With `wanted`: true when the line maps it.
// Without either: adds the line's file to the snapshot (false when the snapshot is full).
bool VisitLine(const char* line, const char* end, const Mapped* wanted) {
  if (heldFolder) {
    while (line < end && *line != '/') ++line;
    return InHeldFolder(line, end);
  }
  Mapped m;
  if (!ParseLine(line, end, &m)) return false;
  if (wanted) return m == *wanted;
  Mapped* slot = SnapshotSlot(m);
  if (slot->inode != 0) return false;  // already there
  if (snapshotCount == SnapshotLimit) {
    snapshotState = SnapshotOverflow;
    return true;  // stop: the snapshot cannot serve
  }
  *slot = m;
  ++snapshotCount;
  return false;
}

// Reads one process's maps line by line through a fixed chunk; a line longer than the chunk
// is judged by its start, which holds every field compared.
bool ProcessMaps(const char* mapsPath, const Mapped* wanted) {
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
      if (!skipping && VisitLine(chunk + start, chunk + i, wanted)) {
        found = true;
        break;
      }
      skipping = false;
      start = i + 1;
    }
    if (found) break;
    if (start == 0 && fill == sizeof chunk) {  // one line fills the chunk: judge its start
      if (!skipping && VisitLine(chunk, chunk + fill, wanted)) found = true;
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

// Whether the process's current folder or program lies inside heldFolder.
bool LinksIntoHeldFolder(unsigned pid) {
  static const char* const links[] = {"cwd", "exe"};
  for (const char* name : links) {
    char linkPath[32];
    static char target[PosixPathBytes];
    wsprintf(linkPath, sizeof linkPath, "/proc/%u/%s", pid, name);
    long n = linux_call::ReadLink(linkPath, target, sizeof target);
    if (n > 0 && InHeldFolder(target, target + n)) return true;
  }
  return false;
}

// Visits every process's maps; with `wanted`, returns the first process mapping it; with
// heldFolder, the first process (not this one) that holds it.
unsigned ScanProcesses(const Mapped* wanted) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  unsigned found = 0;
  const unsigned self = static_cast<unsigned>(linux_call::GetPid());
  while (const unsigned pid = NextProcessId(proc)) {
    if (heldFolder) {
      if (pid == self) continue;  // its current folder is the folder itself
      if (LinksIntoHeldFolder(pid)) {
        found = pid;
        break;
      }
    }
    char mapsPath[32];
    wsprintf(mapsPath, sizeof mapsPath, "/proc/%u/maps", pid);
    if (ProcessMaps(mapsPath, wanted)) {
      found = pid;
      if (wanted || heldFolder || snapshotState == SnapshotOverflow) break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

unsigned NextProcessId(DIR* proc) {
  while (dirent* entry = readdir(proc)) {
    const char* p = entry->d_name;
    unsigned pid = 0;
    for (; *p >= '0' && *p <= '9'; ++p) pid = pid * 10 + static_cast<unsigned>(*p - '0');
    if (*p == 0 && pid != 0) return pid;
  }
  return 0;
}

void BeginModuleSnapshot() {
  snapshotState = SnapshotWanted;
  snapshotCount = 0;
}

void EndModuleSnapshot() { snapshotState = SnapshotOff; }

unsigned GetModuleHandleByPath(const char* path) {
  char copy[PosixPathBytes];
  if (!ToPosixPath(path, copy)) return 0;  // longer than any path the program makes
  struct stat st;
  if (linux_call::FileStatus(copy, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  Mapped wanted{DeviceMajor(st.st_dev), DeviceMinor(st.st_dev), static_cast<uint64_t>(st.st_ino)};

  if (snapshotState == SnapshotWanted) {  // emptied here: a walk that never asks touches no page
    for (Mapped& slot : snapshot) slot.inode = 0;
    ScanProcesses(nullptr);
    if (snapshotState == SnapshotWanted) snapshotState = SnapshotTaken;
  }
  if (snapshotState == SnapshotTaken) {
    return SnapshotSlot(wanted)->inode != 0;  // some process; which one is not kept
  }
  return ScanProcesses(&wanted);
}

unsigned FolderHolder(const char* path) {
  char copy[PosixPathBytes];
  if (!ToPosixPath(path, copy)) return 0;
  // The links in /proc name real paths: the folder's own is compared.
  static char real[PosixPathBytes];
  if (!realpath(copy, real)) return 0;
  heldFolder = real;
  heldLength = lstrlen(real);
  unsigned found = ScanProcesses(nullptr);  // no /proc: none is seen, none holds the clean-up
  heldFolder = nullptr;
  return found;
}

}  // namespace plat
