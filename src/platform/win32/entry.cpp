// The process entry of the Windows stub, linked without a C runtime: the DLL search is cut
// down to System32 before anything can load a DLL, critical-error boxes are off, the console's
// control events are caught, and the command line behind the program's name becomes the
// command line of StubMain, in UTF-8.
#include "win32.h"

// The program's own entry, defined above the platform (app/stub_main.cpp); the platform calls
// it as a C runtime calls main.
int StubMain(unsigned instance, unsigned previousInstance, char* commandLine, int showCommand);

namespace {

constexpr unsigned CommandLineBytes = 1024;  // as the Linux entry joins its arguments

// Skips the program's name as the system's own parser does: up to the closing quote when it
// starts with one, else up to the first blank; then the blanks behind it.
const wchar_t* BehindProgramName(const wchar_t* p) {
  if (*p == L'"') {
    for (++p; *p && *p != L'"'; ++p) {
    }
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

extern "C" __attribute__((used, noreturn)) void __stdcall OvseStart() {
  // Imported, not looked up: a system without it (Windows 7 before its update KB2533623)
  // refuses to start the program rather than run it with the old search order.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  plat::CatchEndSignals();

  static char commandLine[CommandLineBytes];
  plat::ToUtf8(BehindProgramName(::GetCommandLineW()), commandLine, sizeof commandLine);
  ::ExitProcess(static_cast<UINT>(StubMain(1, 0, commandLine, 1)));
}
