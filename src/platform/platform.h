// Platform services the program relies on: memory blocks, the program's own module, temporary
// and private folders, time, texts and character sets, the abort frame, message boxes and
// processes. They carry the names of the Windows services they stand for, inside namespace
// plat, so that every layer above speaks one API and a Win32 build can forward each call to
// the real one.
//
// Implementations: posix/ (Linux) and win32/ (Windows, the real services). The window system of
// Linux lives in winsys/.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

namespace plat {

// ---- Handles -----------------------------------------------------------------------------
// Window, icon and drawing handles; 0 always means "none". Our window system's are small table
// indices; Win32's are pointers, kept here as integers of their width.
#ifdef _WIN32
using Handle = uintptr_t;
#else
using Handle = uint16_t;
#endif
using HWND = Handle;
using HICON = Handle;

// ---- Memory blocks -----------------------------------------------------------------------
// Blocks are zero-filled when asked (always, on Linux). Global blocks are their own handle:
// GlobalLock and GlobalHandle are identities, so the callers' lock/unlock discipline costs
// nothing here. Every allocation returns nullptr on failure.
constexpr unsigned LMEM_ZEROINIT = 0x0040;
constexpr unsigned GMEM_MOVEABLE = 0x0002;
constexpr unsigned GMEM_ZEROINIT = 0x0040;
using HGLOBAL = void*;

void* LocalAlloc(unsigned flags, size_t bytes);
void LocalFree(void* block);
HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);
void* GlobalLock(HGLOBAL block);
void GlobalUnlock(HGLOBAL block);
void GlobalFree(HGLOBAL block);
HGLOBAL GlobalHandle(void* pointer);

#ifdef OVSE_FAULT_SEAMS
// Test seam (the engine library only; the stub has none): the n-th allocation from now fails,
// once (1 = the next one); 0 turns it off. Counts Local and Global allocations alike. A fault
// loop raises n until a pass fires no fault: then every allocation of the pass has failed once.
void FailAllocationAfter(unsigned n);
// Faults fired since the last FailAllocationAfter: 0 or 1.
unsigned AllocationFaultsFired();
// Blocks from LocalAlloc and GlobalAlloc not yet given back: a release can be counted.
long BlocksInUse();
#endif

// ---- Modules, folders, time --------------------------------------------------------------
// The separator the program writes between path components; '\\' and '/' both read as one.
#ifdef _WIN32
constexpr char PathSeparator = '\\';
#else
constexpr char PathSeparator = '/';
#endif

// Full path of the running program (Linux: the file FindOwnImage found), for messages and the
// caption: a path longer than size - 1 characters is cut there. Returns its length, 0 on
// failure.
unsigned GetModuleFileName(char* path, unsigned size);
// A path that opens the very file the program runs from, whatever its name is now and
// however long or strange its path: what the program reads its own bytes through.
extern const char OwnImagePath[];
#ifndef _WIN32
// Finds the program's own file once, before anything changes the current folder: the first
// of /proc/self/exe, the name it was executed by (AT_EXECFN), `programName` (argv[0]; without
// a '/' looked up on PATH) that holds the `bytes` bytes at `mark` where the loaded image
// holds them. From then on FsOpen(OwnImagePath) opens that file, failing when none was
// found, and GetModuleFileName names it.
void FindOwnImage(const char* programName, const volatile void* mark, unsigned bytes);
// The file services' open of OwnImagePath: a new descriptor, or -1 with errno set.
int OpenOwnImage();
#endif

// Makes a new empty file with a unique name (created exclusively, mode 0700) in $TMPDIR or
// /tmp and writes its path to `path` (at least PathBufferBytes). A temporary folder where no file
// can be made, or whose mount does not let files run (noexec), or whose path holds '\', is
// passed over for the private folder of GetWindowsDirectory. `drive` and `unique` are
// accepted for the caller's sake; the name is always made unique. Returns the unique number,
// 0 (and an empty path) on failure. Win32: in %TEMP%, made with CREATE_NEW.
unsigned GetTempFileName(unsigned drive, const char* prefix, unsigned unique, char* path);

// The per-user private folder standing in for the Windows folder: $XDG_CACHE_HOME/ovse or
// ~/.cache/ovse, made with mode 0700 when missing (Win32: %LOCALAPPDATA%\Orvane\Self-Extractor,
// a real folder of this user). Returns its length, 0 on failure.
unsigned GetWindowsDirectory(char* path, unsigned size);

// Milliseconds of a monotonic clock, wrapping at 32 bits.
uint32_t GetTickCount();

// Loaded modules by file: nonzero (a process id) when some running process maps the file at
// `path` ('\\' or '/' separators), compared by device and inode in /proc/*/maps; 0 when none
// does or the file does not exist (then nothing else is looked at).
unsigned GetModuleHandleByPath(const char* path);
// Between these two calls, GetModuleHandleByPath answers from one snapshot of the mappings,
// taken at its first call: an extraction asks for many files and does not need to see a
// program that starts while it runs.
void BeginModuleSnapshot();
void EndModuleSnapshot();

// ---- Unix permissions --------------------------------------------------------------------
// The identity of a file: the same file, whatever path reaches it.
struct FileIdentity {
  uint64_t device;
  uint64_t inode;
  unsigned permissions;  // not part of the identity: the mode's low 12 bits when it was read
};
bool GetFileIdentity(int handle, FileIdentity* identity);
// Opens the regular file at `path` ('\\' or '/') to change its permissions, never through a
// symbolic link; fills `identity`. Returns the handle for FsClose, or -1. On Windows, which
// has no permissions to change, it opens whatever file can be read there (identity left as
// it was), so that the caller learns that one is there.
int OpenFileForPermissions(const char* path, FileIdentity* identity);
// Gives the file exactly the permission bits `mode` (0777 at most; the caller has taken the
// umask's bits away).
bool SetFilePermissions(int handle, unsigned mode);
// The process's umask (the bits new files do not get).
unsigned GetUmask();

// ---- Texts -------------------------------------------------------------------------------
char* lstrcpy(char* dest, const char* src);
char* lstrcpyn(char* dest, const char* src, unsigned size);  // at most size-1 chars, always NUL
char* lstrcat(char* dest, const char* src);
unsigned lstrlen(const char* text);
int lstrcmpi(const char* a, const char* b);  // case-blind for ASCII; 0 when equal

// Formats into `out`, writing at most size-1 characters and a NUL. Supports %s, %c, %d, %u,
// %x, %lx, %lu, %ld, a zero flag and a width (%05u, %08lx), and %%. Returns the length written.
int wsprintf(char* out, size_t size, const char* format, ...);

// OEM and ANSI are both UTF-8 on Linux: the conversions copy (and may work in place).
void OemToAnsi(const char* src, char* dest);
void AnsiToOem(const char* src, char* dest);
void OemToAnsiBuff(const char* src, char* dest, unsigned count);

// ---- Abort frame -------------------------------------------------------------------------
// Catch(frame) is 0 when the frame is armed and the thrown code (never 0) when Throw comes back
// to it. It is a non-local jump: no object with a destructor may live on a frame it crosses.
#ifdef _WIN32
// The compiler's own jump on Win32: it saves the frame and stack pointers and restores every
// other register itself, so no SEH unwind runs (the C library's longjmp would need one, and
// unwind tables for every frame it crosses). Throw stores the code before it jumps.
struct CatchBuf {
  void* env[5];
  int code;
};
#define Catch(frame) (__builtin_setjmp((frame).env) ? (frame).code : 0)
#else
struct CatchBuf {
  jmp_buf env;
};
#define Catch(frame) setjmp((frame).env)
#endif
[[noreturn]] void Throw(CatchBuf& frame, int code);

// ---- Message boxes -----------------------------------------------------------------------
constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_OKCANCEL = 0x0001;
constexpr unsigned MB_YESNO = 0x0004;
constexpr unsigned MB_ICONHAND = 0x0010;
constexpr unsigned MB_ICONQUESTION = 0x0020;
constexpr unsigned MB_DEFBUTTON2 = 0x0100;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A modal message box of the window system (winsys/message_box.cpp), owned by `owner`.
// Where nobody can answer (headless): also writes one line "<caption>: <text>" to standard
// error, line feeds in the text kept as they are, and answers with MessageBoxAnswer.
int MessageBox(HWND owner, const char* text, const char* caption, unsigned type);

// The answer a message box of this type gives when nobody can choose: its default button.
int DefaultAnswer(unsigned type);

// The answer a message box gives without a person: the next scripted answer if the tests set
// any, else DefaultAnswer. Every message box implementation without a user asks this.
int MessageBoxAnswer(unsigned type);
// A message box where there is no window system (the tools): the line MessageBox writes where
// nobody can answer, then MessageBoxAnswer.
int AnswerUnasked(const char* text, const char* caption, unsigned type);
// Test seam: the next `count` message boxes answer `answers` in order (copied; at most 8),
// then the default buttons again. A count of 0 clears the script.
void ScriptMessageBoxAnswers(const int* answers, unsigned count);

// ---- Processes ---------------------------------------------------------------------------
// Module and instance handles of started or watched processes; 0 means "none".
using HMODULE = unsigned;
constexpr unsigned SW_SHOWNORMAL = 1;

// Starts a command line without a shell: split into words as a shell splits plain words and
// quotes (no expansion, no redirection); the program is looked up in the current folder
// first, then in PATH. Returns an instance handle of 32 or more, or a value below 32 when the
// program cannot be started, with errno saying why.
// The command runs as a process group of its own, with an empty signal mask and the default
// action for every signal the stub catches. When the stub has the terminal (standard input a
// terminal whose foreground group is the stub's), the command's group gets it until the
// command has ended, so that it can read the terminal and the terminal's signals reach it.
// The words of `commandArguments` (when set) follow the command line's own words, each one
// word exactly as it is.
// Win32: CreateProcessW of the program the first word names (the line itself is the program's
// to read; the further arguments quoted onto it), a bare name looked for in the current folder, System32 and PATH, never in the
// package's own folder; the command runs in a job object of its own.
HMODULE WinExec(const char* commandLine, unsigned show);
// Further arguments for every command WinExec starts: a null-terminated list of words (the
// package's own words behind "--"), or null for none.
extern char* const* commandArguments;
// Puts into the program's environment, which every command inherits, OVSE_PACKAGE (the
// package's absolute path) and OVSE_LAUNCH_DIR (the current folder, empty when it has no
// path). Called once at the start, before anything changes the current folder.
void NoteLaunchPlace();
// The system's reason for the last failure, as one line of text (for example why WinExec
// could not start its program, asked right after it returned).
const char* SystemErrorText();
// The system's words for one of its error codes (a file service's result), as one line.
const char* ErrorCodeText(int code);

// Above 0 while the process behind the handle runs, 0 once it has ended (a started command
// is reaped here, and its exit status kept).
int GetModuleUsage(HMODULE module);

// A running process (not this one) whose executable's file name equals `moduleName` without
// regard to case; 0 when there is none.
HMODULE GetModuleHandle(const char* moduleName);

// The exit status of a command started by WinExec once GetModuleUsage has seen it end:
// its exit code, or 128 + the signal that ended it; -1 while it runs or when unknown.
int GetModuleExitStatus(HMODULE module);

// After an end request (EndRequested) while a command started by WinExec runs: passes the
// signal on to the command's process group (a hang-up when the display was lost), waits up to
// three seconds for the whole group to end, then kills what is left of it (SIGKILL).
void EndCommand(HMODULE module);

// A process other than this one that still holds the folder at `path` (a path as the file
// services take it): its current folder or its program lies inside the folder, or it maps a
// file of it. Its id, or 0 when there is none or none can be seen (no /proc; other users'
// processes, when not root). Win32: a process whose program file lies inside the folder (a
// process's current folder and its mapped files are not read); other users' are not seen.
unsigned FolderHolder(const char* path);

// Makes a new private folder (mode 0700; Win32: a protected access list for its owner, SYSTEM
// and the Administrators) at a path as the file services take it ('\' separators allowed). 0 only when this call made it and it is a real folder owned by this
// user; -1 otherwise (it existed already, or a link or another user's entry stands there).
int MakePrivateFolder(const char* path);
// Whether `path` is a real folder (not a link) owned by this user.
bool IsOwnFolder(const char* path);

// Gives the processor to other programs for about `milliseconds`: wait loops call it between
// their polls so that a long wait does not keep a processor busy. A caught signal (an end
// request, the command's end) cuts it short.
void YieldProcessor(unsigned milliseconds);

// ---- Worker threads ----------------------------------------------------------------------
// The engine's crew (core/crew.h) extracts whole entries on threads of their own. Linux:
// POSIX threads; the thread services exist where CrewThreads is true.
#ifdef _WIN32
constexpr bool CrewThreads = false;
using ThreadHandle = uintptr_t;
#else
constexpr bool CrewThreads = true;
using ThreadHandle = unsigned long;  // pthread_t
#endif
// Starts `body(argument)` on a new thread with every signal blocked, so that the end signals
// always reach the thread that runs the job (whose waits they cut short). False when no thread
// could be made.
bool StartThread(void* (*body)(void*), void* argument, ThreadHandle* thread);
// Waits for the thread to return from its body.
void JoinThread(ThreadHandle thread);
// The processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors();
// Sleeps while *word holds `seen`, at most `timeoutMs` (0: until woken), until a WakeWaiters
// of the same word; a caught signal cuts it short, and it may return for no reason: callers
// look at the word again.
void WaitOnWord(volatile uint32_t* word, uint32_t seen, unsigned timeoutMs);
// Wakes every thread in WaitOnWord on `word`.
void WakeWaiters(volatile uint32_t* word);

// ---- Abnormal ends -----------------------------------------------------------------------
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Win32: the console's Ctrl+C, Ctrl+Break, close, log-off
// and shut-down, as those numbers) only record that the run must end (one that the program
// was started with ignored, as nohup and background jobs start it, stays ignored). A blocking
// wait (poll) returns at once; the loops of the job notice EndRequested and end it through
// its own paths. SIGPIPE never ends the program (a write to a
// closed pipe fails instead), SIGXFSZ never ends it either (a write past `ulimit -f` fails
// with EFBIG, a full disk to the file services), and SIGCHLD cuts a wait loop's pause short
// (Linux: it is blocked outside the pauses, so one that comes before a pause ends it too); all
// three are caught, not ignored, so that exec gives a started command their default actions.
void CatchEndSignals();
// The display's connection broke. 128 + it is 1, the exit status Xlib gives such an end, and
// its low seven bits are SIGHUP, which EndCommand passes on for it.
constexpr int EndDisplayLost = 1 - 128;
// What asked the run to end: a signal's number, EndDisplayLost, or 0 while nothing did.
int EndRequested();
// Records an end unless one is recorded already; 0 clears the record (tests).
void RequestEnd(int reason);

// Set by the terminal display once it is chosen (null otherwise, and in the tools): gives the
// terminal back as it was found (its mode, its screen) before a command gets it; the display
// takes it again at its next drawing once the command has ended.
extern void (*releaseTerminal)();
// The descriptor of the terminal the run asks on and hands to a command: standard input, or
// the controlling terminal that the terminal display opened when standard input is no terminal.
extern int controllingTerminal;

// Writes "<caption>: <text>" and a line feed to standard error in one write (line feeds in the
// text kept as they are; a cut text still ends its line). A failed write is not an error.
void WriteErrorLine(const char* caption, const char* text);
// Writes `text` and a line feed to standard output in one write, as WriteErrorLine does.
void WriteOutputLine(const char* text);
// Writes "<name>: <text>" and a line feed to standard output, as WriteErrorLine does.
void WriteOutputLine(const char* name, const char* text);

#ifndef _WIN32
// The file that takes any data and keeps none: what the standard descriptors are opened on
// when the program starts without them.
constexpr char NullDevicePath[] = "/dev/null";
#endif

}  // namespace plat
