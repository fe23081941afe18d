// Processes on Linux: starting the configured command without a shell (with the package's
// further arguments, and told in its environment where the package and its start lie),
// following it and other running programs by handle, the pause of wait loops, and the
// signals that end a run early.
//
// Handles are small numbers from 32 up (a start failure is below 32), each naming one slot of
// a fixed table of watched processes. A started command stays a child of the stub: it is
// reaped by GetModuleUsage, which keeps its exit status for GetModuleExitStatus. It leads a
// process group of its own (its id is the command's pid), which EndCommand signals.
//
// Job control: while the command runs, its group is the terminal's foreground, so Ctrl+Z
// stops the command's group alone. The stub sees that stop and stops its own group with it
// (the shell's job), the terminal given back to it first; at the job's continuation (fg) the
// terminal is the command's again and its group goes on. The terminal's mode from before the
// command is put back when it ends, however it ends.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "../limits.h"
#include "../platform.h"
#include "posix_path.h"
#include "linux_calls.h"
#include "process_list.h"

extern char** __environ;  // glibc's own name of environ, which the C runtime already imports

namespace plat {

void (*releaseTerminal)();
int controllingTerminal;

namespace {

constexpr HMODULE FirstHandle = 32;
constexpr unsigned WatchSlots = 16;
constexpr unsigned CommandBytes = 1024;  // the split words of one command line
constexpr int MaxWords = CommandWordsMax + 1;  // and the null behind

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

constexpr uint32_t CommandGraceMs = 3000;  // an ended run waits this long for its command
constexpr unsigned EndPollMs = 10;

volatile sig_atomic_t endReason;  // EndRequested
// The kernel's signal mask of a pause: the one the program started with, SIGCHLD open (it
// is blocked everywhere else).
uint64_t pauseMask;
constexpr uint64_t ChildSignalBit = uint64_t{1} << (SIGCHLD - 1);
pid_t stubGroup;  // while the command has the terminal, the group it goes back to; else 0
termios commandMode;  // the terminal's mode before the command first had it
bool modeNoted;

// Async-signal-safe: it only records the first end. SIGPIPE and SIGCHLD come here only so
// that what waits is cut short; SIGXFSZ (a file past `ulimit -f`) only so that the write
// fails with EFBIG, which the file services report as a full disk.
void OnSignal(int signal) {
  if (signal != SIGPIPE && signal != SIGCHLD && signal != SIGXFSZ && endReason == 0) endReason = signal;
}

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
  // An execute bit for anybody, not access(): the extracted files are this user's own.
  return linux_call::FileStatus(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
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

// Whether a process that is not our child still runs (a zombie has ended), from the state
// letter in /proc/N/stat; with `name` (16 bytes or more) also its program's name as the kernel
// keeps it there (the executable's or script's file name, at most 15 characters, enough for
// any module name). False when the process is gone.
bool IsRunning(unsigned pid, char* name = nullptr) {
  char path[40];
  wsprintf(path, sizeof path, "/proc/%u/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  // "pid (name) S ...": the name may itself hold blanks and ')', so it ends at the last ')'.
  char* nameStart = text;
  while (*nameStart && *nameStart != '(') ++nameStart;
  char* nameEnd = nullptr;
  for (char* p = nameStart; *p; ++p)
    if (*p == ')') nameEnd = p;
  if (!nameEnd || nameEnd[1] != ' ') return false;  // also when there is no '('
  if (name) {
    *nameEnd = 0;
    lstrcpyn(name, nameStart + 1, 16);
  }
  return nameEnd[2] != 'Z' && nameEnd[2] != 'X' && nameEnd[2] != 'x';
}

// Makes the command's group the terminal's foreground when the run's group is it (the run may
// be a background job); the terminal's mode is noted the first time, to be given back.
void GiveTerminal(pid_t command) {
  const pid_t group = linux_call::GetProcessGroup();
  pid_t foreground;
  if (linux_call::Control(controllingTerminal, TIOCGPGRP, &foreground) != 0 || foreground != group) return;
  if (!modeNoted) modeNoted = linux_call::Control(controllingTerminal, TCGETS, &commandMode) == 0;
  // The stub is a background process from here on: taking the terminal back (or a message
  // on it) must not stop it.
  signal(SIGTTOU, SIG_IGN);
  linux_call::Control(controllingTerminal, TIOCSPGRP, &command);
  stubGroup = group;
}

void TakeTerminalBack() {
  if (!stubGroup) return;
  linux_call::Control(controllingTerminal, TIOCSPGRP, &stubGroup);
  if (modeNoted) linux_call::Control(controllingTerminal, TCSETS, &commandMode);
  stubGroup = 0;
}

// The command stopped (Ctrl+Z, a read from the terminal in the background, SIGSTOP): the
// run's own group stops too, as the shell's job, and goes on when the shell continues it. A
// group nobody can continue (an orphan: no shell with job control started the run) is not
// stopped by SIGTSTP, and the command goes on at once; so does one that stops while the run
// ends (a background read after `kill %1`): the end must not wait for a fg.
void StopWithCommand(pid_t command) {
  TakeTerminalBack();
  if (!endReason) linux_call::Kill(0, SIGTSTP);
  GiveTerminal(command);
  linux_call::Kill(-command, SIGCONT);
}

}  // namespace

char* const* commandArguments;

void NoteLaunchPlace() {
  char path[4096];  // PATH_MAX: the longest name the system gives back
  GetModuleFileName(path, sizeof path);
  setenv("OVSE_PACKAGE", path, 1);
  // A folder without a name (deleted since, or longer) leaves the variable empty.
  setenv("OVSE_LAUNCH_DIR", linux_call::GetCurrentFolder(path, sizeof path) > 0 && path[0] == '/' ? path : "", 1);
}

HMODULE WinExec(const char* commandLine, unsigned) {
  char storage[CommandBytes];
  char* words[MaxWords];
  int count = SplitWords(commandLine, storage, sizeof storage, words);
  if (count <= 0) {
    errno = count < 0 ? EINVAL : ENOENT;
    return count < 0 ? StartBadCommand : StartNotFound;
  }
  // Handed over as they are: never split, never joined with the line's own words.
  for (char* const* extra = commandArguments; extra && *extra; ++extra) {
    if (count == MaxWords - 1) {
      errno = E2BIG;
      return StartBadCommand;
    }
    words[count++] = *extra;
  }
  words[count] = nullptr;
  char local[PosixPathBytes];
  pid_t pid;
  // A group of its own (process group 0: the command's pid), so that an end of the stub
  // reaches the command and whatever it starts, and an empty signal mask (what
  // posix_spawnattr_init gives).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t foreground;
  bool giveTerminal = linux_call::Control(controllingTerminal, TIOCGPGRP, &foreground) == 0 &&
                      foreground == linux_call::GetProcessGroup();
  if (giveTerminal) {
    if (releaseTerminal) releaseTerminal();
    // A command that reads the terminal before it has it must be stopped by that read (and go
    // on below), not fail: SIGTTIN at its default, whatever the stub was started with (a
    // terminal multiplexer's panes start with it ignored). The stub never reads a terminal
    // it does not own.
    signal(SIGTTIN, SIG_DFL);
  }
  // posix_spawnp searches PATH only for a name without '/', so "./name" is taken as it is.
  int failed = posix_spawnp(&pid, InCurrentFolder(words[0], local, sizeof local) ? local : words[0],
                            nullptr, &attributes, words, __environ);
  if (failed) {
    errno = failed;
    return failed == ENOENT || failed == EACCES ? StartNotFound : StartBadCommand;
  }
  if (giveTerminal) {
    // A command that read the terminal before it had it was stopped by that read; it goes on
    // now.
    GiveTerminal(pid);
    linux_call::Kill(-pid, SIGCONT);
  }
  HMODULE handle = TakeSlot(pid, true);
  if (handle == 0) {  // nothing left to follow it with: it runs, but unwatched
    waitpid(pid, nullptr, WNOHANG);
    errno = EAGAIN;
    return StartBadCommand;
  }
  return handle;
}

int GetModuleUsage(HMODULE module) {
  Watched* w = SlotOf(module);
  if (!w || w->ended) return 0;
  if (w->child) {
    int status = 0;
    pid_t r = waitpid(w->pid, &status, WNOHANG | WUNTRACED);
    if (r == 0) return 1;
    if (r == w->pid && WIFSTOPPED(status)) {
      StopWithCommand(w->pid);
      return 1;
    }
    w->ended = true;
    TakeTerminalBack();  // the one command of a run may have had it
    if (r == w->pid)
      w->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status)
                      : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return 0;
  }
  if (IsRunning(static_cast<unsigned>(w->pid))) return 1;
  w->ended = true;
  return 0;
}

int GetModuleExitStatus(HMODULE module) {
  Watched* w = SlotOf(module);
  return (w && w->child && w->ended) ? w->exitStatus : -1;
}

static_assert((EndDisplayLost & 0x7F) == SIGHUP, "a lost display passes on as a hang-up");

void EndCommand(HMODULE module) {
  const pid_t group = -SlotOf(module)->pid;  // a handle of WinExec: its slot stays the command's
  linux_call::Kill(group, endReason & 0x7F);  // a lost display (1 - 128) as a hang-up, SIGHUP (1)
  linux_call::Kill(group, SIGCONT);  // a stopped group takes its signal only when it goes on
  // While the command runs or any member of its group is left (one that has ended counts
  // until its parent, or init, reaps it), up to the grace; then SIGKILL for what is left.
  const uint32_t start = GetTickCount();
  while (GetModuleUsage(module) > 0 || linux_call::Kill(group, 0) == 0) {
    if (GetTickCount() - start >= CommandGraceMs) {
      linux_call::Kill(group, SIGKILL);
      return;
    }
    YieldProcessor(EndPollMs);
  }
}

HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName || !moduleName[0]) return 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t self = linux_call::GetPid();
  pid_t found = 0;
  while (const unsigned pid = NextProcessId(proc)) {
    if (pid == static_cast<unsigned>(self)) continue;
    char name[16];
    if (IsRunning(pid, name) && lstrcmpi(name, moduleName) == 0) {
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

void CatchEndSignals() {
  // signal() gives SA_RESTART, which no wait of the program is subject to: poll returns at a
  // caught signal whatever the flags say (signal(7)).
  static const uint8_t caught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGXFSZ};
  // An end signal ignored from the start stays so: nohup's or the shell's choice. SIGPIPE,
  // SIGCHLD and SIGXFSZ are caught whatever the start gave, so the command gets them at
  // their defaults.
  for (unsigned i = 0; i < sizeof caught; ++i)
    if (signal(caught[i], OnSignal) == SIG_IGN && i < 4) signal(caught[i], SIG_IGN);
  // SIGCHLD is let in only during a pause, which opens it atomically (ppoll): a command that
  // ends between a wait loop's test and its pause leaves the signal pending, and the pause
  // ends at once instead of sleeping its full length. Started commands get an empty mask.
  // (The kernel's calls take its 64-bit sets; glibc's wrappers would be two more imports.)
  static const uint64_t child = ChildSignalBit;
  linux_call::BlockSignals(&child, &pauseMask);
  pauseMask &= ~ChildSignalBit;
}

int EndRequested() { return endReason; }

void RequestEnd(int reason) {
  if (reason == 0 || endReason == 0) endReason = reason;
}

void YieldProcessor(unsigned milliseconds) {
  // ppoll without descriptors is the pause; a caught signal, a pending SIGCHLD among them,
  // ends it early.
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  linux_call::Pause(&pause, &pauseMask);
}

}  // namespace plat
