// Processes on Win32: starting the configured command, following it and other running
// programs by handle, the pause of wait loops, and the console's control events that end a
// run early.
//
// Handles are small numbers from 32 up (a start failure is below 32), each naming one slot of
// a fixed table of watched processes. A started command runs in a job object of its own, so
// that an ended run can end whatever the command started as well.
#include "win32.h"
#include "win32_private.h"

#include <tlhelp32.h>  // after win32.h: it brings windows.h

// The tool-help header alone declares its functions without dllimport: called through the
// address table, as every other import is, they need no jump of their own beside it.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdll-attribute-on-redeclaration"
extern "C" {
__declspec(dllimport) HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
__declspec(dllimport) BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
__declspec(dllimport) BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
}
#pragma clang diagnostic pop

namespace plat {

namespace {

constexpr HMODULE FirstHandle = 32;
constexpr unsigned WatchSlots = 16;
// The command line handed to CreateProcess: the package's command and the further arguments,
// each quoted; the system takes at most 32,767 characters.
constexpr unsigned CommandChars = 8192;
constexpr DWORD SearchPathChars = 32768 + MAX_PATH + 4;  // PATH at its longest, System32, "."

// Results below 32 when a command cannot start, as the callers know them.
constexpr HMODULE StartNotFound = 2;     // no such program
constexpr HMODULE StartBadCommand = 11;  // the system refused it

constexpr DWORD CommandGraceMs = 3000;  // an ended run waits this long for its command
// An exit code that does not fit a positive int (an NTSTATUS of a crash, say) is reported
// as this: a failure all the same.
constexpr int UnfitExitStatus = 255;

struct Watched {
  HANDLE process;  // 0 = free slot
  DWORD id;
  HANDLE job;      // the started command's job object; 0 when none
  bool child;      // started by WinExec
  bool ended;
  int exitStatus;  // valid once ended (children only)
};
Watched watched[WatchSlots];
unsigned nextSlot;

volatile LONG endReason;  // EndRequested

Watched* SlotOf(HMODULE module) {
  if (module < FirstHandle || module >= FirstHandle + WatchSlots) return nullptr;
  Watched* w = &watched[module - FirstHandle];
  return w->process ? w : nullptr;
}

// A slot for a new process: a free one, else one whose process has ended (the first round
// looks for a free one, the second for an ended one, whose handles are closed once the slot
// holds the new process: nothing is kept live across those calls).
HMODULE TakeSlot(HANDLE process, DWORD id, HANDLE job, bool child) {
  for (unsigned i = 0; i < 2 * WatchSlots; ++i) {
    unsigned slot = (nextSlot + i) % WatchSlots;
    Watched& w = watched[slot];
    if (w.process == nullptr || (i >= WatchSlots && w.ended)) {
      HANDLE oldProcess = w.process, oldJob = w.job;
      w = Watched{process, id, job, child, false, -1};
      nextSlot = (slot + 1) % WatchSlots;
      if (oldProcess) ::CloseHandle(oldProcess);
      if (oldJob) ::CloseHandle(oldJob);
      return FirstHandle + slot;
    }
  }
  return 0;
}

// The console's events as the signals they stand for on Linux: Ctrl+C SIGINT, Ctrl+Break
// SIGQUIT, the console closed SIGHUP, log-off and shut-down SIGTERM. Runs on a thread of its
// own; it only records the end. For the last three the system ends the process when this
// returns, so it gives the program's own clean-up a few seconds first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  static const uint8_t signals[] = {2, 3, 1, 15, 15, 15, 15};  // CTRL_C_EVENT .. CTRL_SHUTDOWN_EVENT
  LONG reason = event < sizeof signals ? signals[event] : 15;
  ::InterlockedCompareExchange(&endReason, reason, 0);
  // The wait ends with the process: when the program's own end comes first.
  if (event >= CTRL_CLOSE_EVENT) ::WaitForSingleObject(CurrentProcess(), CommandGraceMs + 2000);
  return TRUE;
}

// The program of a command line: the first word, or the quoted text at its start.
bool ProgramName(const wchar_t* line, wchar_t* name, unsigned size) {
  unsigned n = 0;
  if (*line == L'"') {
    for (++line; *line && *line != L'"'; ++line)
      if (n + 1 < size) name[n++] = *line;
  } else {
    for (; *line && *line != L' ' && *line != L'\t'; ++line)
      if (n + 1 < size) name[n++] = *line;
  }
  name[n] = 0;
  return n > 0 && n + 1 < size;
}

bool HasFolder(const wchar_t* name) {
  for (; *name; ++name)
    if (*name == L'\\' || *name == L'/' || *name == L':') return true;
  return false;
}

bool IsFile(const wchar_t* path) {
  DWORD a = ::GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The file a command's program names, with ".exe" added to a name without an extension. A
// name with a folder in it counts from the current folder (the extraction folder). A bare name
// is looked for in the current folder, then System32, then PATH: never in the package's own
// folder, where a downloaded package may lie beside a stranger's setup.exe.
bool FindProgram(const wchar_t* name, wchar_t (&found)[WidePathChars]) {
  if (HasFolder(name)) {
    DWORD n = ::GetFullPathNameW(name, WidePathChars - 4, found, nullptr);
    if (n == 0 || n >= WidePathChars - 4) return false;
    if (IsFile(found)) return true;
    unsigned dot = 0;
    for (unsigned i = 0; i < n; ++i)
      if (found[i] == L'.') dot = i;
      else if (found[i] == L'\\' || found[i] == L'/') dot = 0;
    if (dot) return false;
    found[n] = L'.', found[n + 1] = L'e', found[n + 2] = L'x', found[n + 3] = L'e', found[n + 4] = 0;
    return IsFile(found);
  }
  wchar_t* folders = static_cast<wchar_t*>(LocalAlloc(0, SearchPathChars * sizeof(wchar_t)));
  if (!folders) return false;
  // ".", the current folder; System32; then PATH (which holds the Windows folder).
  folders[0] = L'.', folders[1] = L';';
  DWORD at = 2;
  DWORD n = ::GetSystemDirectoryW(folders + at, MAX_PATH);
  if (n > 0 && n < MAX_PATH) at += n, folders[at++] = L';';
  n = ::GetEnvironmentVariableW(L"PATH", folders + at, SearchPathChars - at);
  if (n >= SearchPathChars - at) n = 0;  // a PATH that does not fit is left out
  folders[at + n] = 0;
  DWORD length = ::SearchPathW(folders, name, L".exe", WidePathChars, found, nullptr);
  LocalFree(folders);
  return length > 0 && length < WidePathChars;
}

// Appends one further argument to `line` (`at` characters long) as the system's own parser
// reads it back unchanged: in quotes when it is empty or holds a blank or a quote; inside
// them a quote is escaped by a backslash, and the backslashes before a quote or the closing
// quote are doubled. False when it does not fit.
bool AppendArgument(wchar_t* line, unsigned& at, const char* argument) {
  wchar_t wide[CommandChars];
  int n = ToWide(argument, -1, wide, CommandChars);  // its length, the NUL not counted
  bool quoted = n == 0;
  for (int i = 0; i < n; ++i)
    if (wide[i] == L' ' || wide[i] == L'\t' || wide[i] == L'\n' || wide[i] == L'\v' || wide[i] == L'"')
      quoted = true;
  auto put = [&](wchar_t c) {
    if (at + 1 >= CommandChars) return false;
    line[at++] = c;
    return true;
  };
  if (!put(L' ')) return false;
  if (!quoted) {
    for (int i = 0; i < n; ++i)
      if (!put(wide[i])) return false;
  } else {
    if (!put(L'"')) return false;
    for (int i = 0;; ++i) {
      unsigned slashes = 0;
      while (i < n && wide[i] == L'\\') ++slashes, ++i;
      bool end = i == n;
      if (end || wide[i] == L'"') slashes *= 2;  // each one stands for itself
      for (unsigned k = 0; k < slashes; ++k)
        if (!put(L'\\')) return false;
      if (end) break;
      if (wide[i] == L'"' && !put(L'\\')) return false;
      if (!put(wide[i])) return false;
    }
    if (!put(L'"')) return false;
  }
  line[at] = 0;
  return true;
}

}  // namespace

char* const* commandArguments;

void NoteLaunchPlace() {
  wchar_t path[WidePathChars];
  DWORD n = ::GetModuleFileNameW(nullptr, path, WidePathChars);
  ::SetEnvironmentVariableW(L"OVSE_PACKAGE", n > 0 && n < WidePathChars ? path : L"");
  // A folder without a name that fits leaves the variable empty.
  n = ::GetCurrentDirectoryW(WidePathChars, path);
  ::SetEnvironmentVariableW(L"OVSE_LAUNCH_DIR", n > 0 && n < WidePathChars ? path : L"");
}

namespace {
wchar_t line[CommandChars];  // static: too large for the stack of a program without a C runtime
// The program of the command WinExec last started, as the command names it: the subject of
// the system's reason when it cannot start.
wchar_t programName[WidePathChars];
}  // namespace

HMODULE WinExec(const char* commandLine, unsigned show) {
  wchar_t* name = programName;
  wchar_t program[WidePathChars];
  int length = ToWide(commandLine, -1, line, CommandChars);
  if (length == 0 || !ProgramName(line, name, WidePathChars)) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return StartNotFound;
  }
  unsigned at = static_cast<unsigned>(length);  // the NUL not counted
  for (char* const* extra = commandArguments; extra && *extra; ++extra)
    if (!AppendArgument(line, at, *extra)) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return StartBadCommand;
    }
  if (!FindProgram(name, program)) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return StartNotFound;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  // The program's own standard handles go to the command when it was given any (run from a
  // script, with its output captured); a program started from the desktop has none, and a
  // console command then gets a console of its own.
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE),
         error = ::GetStdHandle(STD_ERROR_HANDLE);
  bool inherit = (out && out != INVALID_HANDLE_VALUE) || (error && error != INVALID_HANDLE_VALUE);
  if (inherit) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = in, startup.hStdOutput = out, startup.hStdError = error;
  }
  PROCESS_INFORMATION started;
  // Suspended until it is in its job, so that nothing it starts escapes the job. In silent
  // mode a console command gets its console without a window (a program with windows of its
  // own shows them as ever).
  if (!::CreateProcessW(program, line, nullptr, nullptr, inherit,
                        CREATE_SUSPENDED | (quietRun ? CREATE_NO_WINDOW : 0), nullptr, nullptr, &startup,
                        &started)) {
    DWORD why = ::GetLastError();
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_ACCESS_DENIED
               ? StartNotFound : StartBadCommand;
  }
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job && !::AssignProcessToJobObject(job, started.hProcess)) {  // a job that allows none
    ::CloseHandle(job);
    job = nullptr;
  }
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  HMODULE handle = TakeSlot(started.hProcess, started.dwProcessId, job, true);
  if (handle == 0) {  // nothing left to follow it with: it runs, but unwatched
    ::CloseHandle(started.hProcess);
    if (job) ::CloseHandle(job);
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return StartBadCommand;
  }
  return handle;
}

const char* ErrorCodeText(int code) {
  static char text[256];
  wchar_t wide[256];
  // The system's texts name their subject as inserts (%1 "Bad EXE format for %1."): each one
  // is the program WinExec last tried to start. A text has at most 99 (%1 .. %99).
  DWORD_PTR inserts[99];
  for (DWORD_PTR& insert : inserts) insert = reinterpret_cast<DWORD_PTR>(programName);
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                             static_cast<DWORD>(code), 0, wide, 256, reinterpret_cast<va_list*>(inserts));
  while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ')) --n;
  wide[n] = 0;
  ToUtf8(wide, text, sizeof text);
  return text;
}

const char* SystemErrorText() { return ErrorCodeText(static_cast<int>(::GetLastError())); }

int GetModuleUsage(HMODULE module) {
  Watched* w = SlotOf(module);
  if (!w || w->ended) return 0;
  if (::WaitForSingleObject(w->process, 0) == WAIT_TIMEOUT) return 1;
  w->ended = true;
  DWORD code;
  if (w->child && ::GetExitCodeProcess(w->process, &code))
    w->exitStatus = code <= 0x7FFFFFFF ? static_cast<int>(code) : UnfitExitStatus;
  return 0;
}

int GetModuleExitStatus(HMODULE module) {
  Watched* w = SlotOf(module);
  return (w && w->child && w->ended) ? w->exitStatus : -1;
}

void EndCommand(HMODULE module) {
  // A command that shares the program's console had the console's event itself; whatever is
  // left of its job once the grace is over is ended.
  Watched* w = SlotOf(module);
  const DWORD start = ::GetTickCount();
  for (;;) {
    bool running = GetModuleUsage(module) > 0;
    if (!running && w->job) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
      running = ::QueryInformationJobObject(w->job, JobObjectBasicAccountingInformation, &info,
                                            sizeof info, nullptr) &&
                info.ActiveProcesses > 0;
    }
    if (!running) return;
    DWORD spent = ::GetTickCount() - start;
    if (spent >= CommandGraceMs) break;
    ::WaitForSingleObject(w->process, CommandGraceMs - spent < 10 ? CommandGraceMs - spent : 10);
  }
  // A command outside a job of its own (only a system that allows no nested jobs, Windows 7
  // inside another job, refuses one) is left to end by itself.
  if (w->job) ::TerminateJobObject(w->job, 128 + static_cast<UINT>(endReason));
}

namespace {
// The first running process other than this one that `matches` takes (with `wanted`); 0
// when there is none.
DWORD FindProcess(bool (*matches)(PROCESSENTRY32W& entry, const void* wanted), const void* wanted) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD self = ::GetCurrentProcessId(), found = 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID != self && matches(entry, wanted)) {
      found = entry.th32ProcessID;
      break;
    }
  ::CloseHandle(snapshot);
  return found;
}

// A module's name is its file's name without the extension ("SETUP" for setup.exe); the
// whole file name matches as well.
bool HasModuleName(PROCESSENTRY32W& entry, const void* wanted) {
  // Compared whole, then once more cut at its last dot, through one call site.
  wchar_t* file = entry.szExeFile;
  const wchar_t* name = static_cast<const wchar_t*>(wanted);
  wchar_t* dot = nullptr;
  for (wchar_t* p = file; *p; ++p)
    if (*p == L'.') dot = p;
  bool match;
  while (!(match = ::lstrcmpiW(file, name) == 0) && dot) {
    *dot = 0;
    dot = nullptr;
  }
  return match;
}

// The folder FolderHolder looks for: its long form, without a separator at its end.
struct WantedFolder {
  wchar_t path[WidePathChars];
  DWORD length;
};

// The process's program file lies inside the folder `wanted` (a WantedFolder).
bool RunsFromFolder(PROCESSENTRY32W& entry, const void* wanted) {
  const WantedFolder& folder = *static_cast<const WantedFolder*>(wanted);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
  if (!process) return false;  // another user's: its program cannot be asked for
  wchar_t program[WidePathChars];
  DWORD size = WidePathChars;
  bool inside = ::QueryFullProcessImageNameW(process, 0, program, &size) && size > folder.length &&
                program[folder.length] == L'\\';
  ::CloseHandle(process);
  if (!inside) return false;
  program[folder.length] = 0;
  return ::lstrcmpiW(program, folder.path) == 0;
}

}  // namespace

HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName || !moduleName[0]) return 0;
  wchar_t wanted[MAX_PATH];
  ToWide(moduleName, -1, wanted, MAX_PATH);
  DWORD found = FindProcess(HasModuleName, wanted);
  if (found == 0) return 0;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, found);
  if (!process) return 0;  // another user's: not to be watched
  for (unsigned i = 0; i < WatchSlots; ++i)
    if (watched[i].process && !watched[i].ended && watched[i].id == found) {
      ::CloseHandle(process);
      return FirstHandle + i;
    }
  HMODULE handle = TakeSlot(process, found, nullptr, false);
  if (!handle) ::CloseHandle(process);
  return handle;
}

void CatchEndSignals() {
  // A program of the windows subsystem has no console of its own; the console it was started
  // from (a script's, a prompt's) is the one whose Ctrl+C should end it, as a terminal's does
  // on Linux.
  ::AttachConsole(ATTACH_PARENT_PROCESS);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int EndRequested() { return static_cast<int>(endReason); }

// A process other than this one whose program file lies inside the folder: the system keeps
// a running program's file, and so the folder, from being deleted. The folder is compared in
// its long form (a temporary folder may be named by its short one), without regard to case.
unsigned FolderHolder(const char* path) {
  char longForm[PathBufferBytes];
  FsLongPath(longForm, path);
  WantedFolder folder;
  int n = ToWide(longForm, -1, folder.path, WidePathChars);
  if (n > 0 && (folder.path[n - 1] == L'\\' || folder.path[n - 1] == L'/')) folder.path[--n] = 0;
  folder.length = static_cast<DWORD>(n);
  return FindProcess(RunsFromFolder, &folder);
}

void RequestEnd(int reason) {
  if (reason == 0 || endReason == 0) endReason = reason;
}

void YieldProcessor(unsigned milliseconds) {
  // Input for the program's windows cuts the pause short; an end request is seen at the
  // latest when it is over, as the pauses are short.
  ::MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
}

}  // namespace plat
