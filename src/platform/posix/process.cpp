// Processes on Linux: starting the configured command without a shell, following it and
// other running programs by handle, the private extraction folder, and the pause of wait
// loops.
//
// Handles are small numbers from 32 up (a start failure is below 32), each naming one slot of
// a fixed table of watched processes. A started command stays a child of the stub: it is
// reaped by GetModuleUsage, which keeps its exit status for GetModuleExitStatus.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../platform.h"
#include "posix_path.h"
#include "process_list.h"

extern char** environ;

namespace plat {

namespace {

constexpr HMODULE FirstHandle = 32;
constexpr unsigned WatchSlots = 16;
constexpr unsigned CommandBytes = 1024;  // the split words of one command line
constexpr int MaxWords = 64;

// Results below 32 when a command cannot start, as the callers know them.
constexpr HMODULE StartNotFound = 2;     // no such program
constexpr HMODULE StartBadCommand = 11;  // unbalanced quote, too long, or exec refused

struct Watched {
  pid_t pid;        // 0 = free slot
  bool child;       // started by WinExec: reaped here
  bool ended;
  int exitStatus;   // valid once ended (children only)
};
Watched watched[WatchSlots];
unsigned nextSlot;

// Splits a command line into words the way a POSIX shell splits plain words and quotes:
// blanks separate words, '...' is literal, "..." keeps blanks and takes \ before $ ` " \ as
// an escape, and \ outside quotes escapes the next character. Nothing is expanded.
// Returns the number of words, or -1 for an unbalanced quote or a line too long.
int SplitWords(const char* line, char* storage, unsigned storageSize, char** words) {
  unsigned out = 0;
  int count = 0;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (!*p) break;
    if (count == MaxWords - 1) return -1;
    words[count++] = storage + out;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
      if (out + 2 > storageSize) return -1;
      if (*p == '\'') {
        for (++p; *p != '\''; ++p) {
          if (!*p || out + 2 > storageSize) return -1;
          storage[out++] = *p;
        }
        ++p;
      } else if (*p == '"') {
        for (++p; *p != '"'; ++p) {
          if (!*p || out + 2 > storageSize) return -1;
          if (*p == '\\' && (p[1] == '$' || p[1] == '`' || p[1] == '"' || p[1] == '\\')) ++p;
          storage[out++] = *p;
        }
        ++p;
      } else if (*p == '\\' && p[1]) {
        storage[out++] = p[1];
        p += 2;
      } else {
        storage[out++] = *p++;
      }
    }
    storage[out++] = 0;
  }
  words[count] = nullptr;
  return count;
}

bool IsRunnableFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// A program named without a '/' is looked for in the current folder first (where the
// extracted files are); posix_spawnp then searches PATH.
bool InCurrentFolder(const char* name, char* path, unsigned size) {
  for (const char* p = name; *p; ++p)
    if (*p == '/') return false;
  return wsprintf(path, size, "./%s", name) < static_cast<int>(size) - 1 && IsRunnableFile(path);
}

Watched* SlotOf(HMODULE module) {
  if (module < FirstHandle || module >= FirstHandle + WatchSlots) return nullptr;
  Watched* w = &watched[module - FirstHandle];
  return w->pid != 0 ? w : nullptr;
}

// A slot for a new process: a free one, else one whose process has ended.
HMODULE TakeSlot(pid_t pid, bool child) {
  for (unsigned pass = 0; pass < 2; ++pass) {
    for (unsigned i = 0; i < WatchSlots; ++i) {
      unsigned slot = (nextSlot + i) % WatchSlots;
      Watched& w = watched[slot];
      if (w.pid == 0 || (pass == 1 && w.ended)) {
        w.pid = pid;
        w.child = child;
        w.ended = false;
        w.exitStatus = -1;
        nextSlot = (slot + 1) % WatchSlots;
        return FirstHandle + slot;
      }
    }
  }
  return 0;
}

// Whether a process that is not our child still runs (a zombie has ended).
bool IsRunning(pid_t pid) {
  char path[40];
  wsprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  const char* nameEnd = nullptr;  // the last ')': the name may itself hold blanks and ')'
  for (const char* p = text; *p; ++p)
    if (*p == ')') nameEnd = p;
  if (!nameEnd || nameEnd[1] != ' ') return false;
  return nameEnd[2] != 'Z' && nameEnd[2] != 'X' && nameEnd[2] != 'x';
}

// The name of a process's program as the kernel keeps it (/proc/N/comm: the executable's
// or script's file name, at most 15 characters, enough for any module name). False when the
// process is gone.
bool ProgramName(unsigned pid, char* name, unsigned size) {
  char path[64];
  wsprintf(path, sizeof path, "/proc/%u/comm", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  if (text[n - 1] == '\n') --n;
  text[n] = 0;
  lstrcpyn(name, text, size);
  return true;
}

}  // namespace

HMODULE WinExec(const char* commandLine, unsigned) {
  char storage[CommandBytes];
  char* words[MaxWords];
  int count = SplitWords(commandLine, storage, sizeof storage, words);
  if (count < 0) return StartBadCommand;
  if (count == 0) return StartNotFound;
  char local[262];
  pid_t pid;
  // posix_spawnp searches PATH only for a name without '/', so "./name" is taken as it is.
  int failed = posix_spawnp(&pid, InCurrentFolder(words[0], local, sizeof local) ? local : words[0],
                            nullptr, nullptr, words, environ);
  if (failed) return failed == ENOENT || failed == EACCES ? StartNotFound : StartBadCommand;
  HMODULE handle = TakeSlot(pid, true);
  if (handle == 0) {  // nothing left to follow it with: it runs, but unwatched
    waitpid(pid, nullptr, WNOHANG);
    return StartBadCommand;
  }
  return handle;
}

int GetModuleUsage(HMODULE module) {
  Watched* w = SlotOf(module);
  if (!w || w->ended) return 0;
  if (w->child) {
    int status = 0;
    pid_t r = waitpid(w->pid, &status, WNOHANG);
    if (r == 0) return 1;
    w->ended = true;
    if (r == w->pid)
      w->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status)
                      : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return 0;
  }
  if (IsRunning(w->pid)) return 1;
  w->ended = true;
  return 0;
}

int GetModuleExitStatus(HMODULE module) {
  Watched* w = SlotOf(module);
  return (w && w->child && w->ended) ? w->exitStatus : -1;
}

HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName || !moduleName[0]) return 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t self = getpid();
  pid_t found = 0;
  while (const unsigned pid = NextProcessId(proc)) {
    if (pid == static_cast<unsigned>(self)) continue;
    char name[64];
    if (!ProgramName(pid, name, sizeof name)) continue;
    if (lstrcmpi(name, moduleName) == 0 && IsRunning(static_cast<pid_t>(pid))) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  if (found == 0) return 0;
  for (unsigned i = 0; i < WatchSlots; ++i)
    if (watched[i].pid == found && !watched[i].ended) return FirstHandle + i;
  return TakeSlot(found, false);
}

bool ToPosixPath(const char* path, char (&copy)[PosixPathBytes]) {
  for (unsigned n = 0; n < PosixPathBytes; ++n) {
    copy[n] = path[n] == '\\' ? '/' : path[n];
    if (path[n] == 0) return true;
  }
  return false;
}

namespace {
// A caller's path with '/' separators; false when it is empty or does not fit.
bool PosixPath(const char* path, char (&copy)[PosixPathBytes]) {
  return ToPosixPath(path, copy) && copy[0] != 0;
}

bool IsOwnFolderAt(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}
}  // namespace

int MakePrivateFolder(const char* path) {
  char copy[PosixPathBytes];
  if (!PosixPath(path, copy) || mkdir(copy, 0700) != 0) return -1;  // never an existing entry
  return IsOwnFolderAt(copy) ? 0 : -1;
}

bool IsOwnFolder(const char* path) {
  char copy[PosixPathBytes];
  return PosixPath(path, copy) && IsOwnFolderAt(copy);
}

void YieldProcessor(unsigned milliseconds) {
  // poll without descriptors is the pause (one libc import serves it and the x11 driver's
  // wait); a signal ends it early.
  poll(nullptr, 0, static_cast<int>(milliseconds));
}

}  // namespace plat
