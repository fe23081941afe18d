// The process entry of the Windows stub, linked without a C runtime: the DLL search is cut
// down to System32 before anything can load a DLL, critical-error boxes are off, the console's
// control events are caught, and the command line behind the program's name becomes the
// words of StubMain, in UTF-8, split as the system's own parser splits them.
#include "stub_main.h"
#include "../platform/win32/win32.h"  // after the program's headers: its macros rename names

namespace {

constexpr unsigned CommandLineBytes = 8192;
constexpr unsigned WordsMax = 256;  // and the null behind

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

// Splits `line` in place into words as CommandLineToArgvW does: blanks part them outside
// quotes; a quote opens or closes a quoted run, but two quotes inside one are a literal quote
// that ends the run; 2n backslashes before a quote are n backslashes, 2n + 1 are n and a
// literal quote; other backslashes stand for themselves. Words past WordsMax - 1 are dropped.
void SplitWords(char* line, char** words) {
  unsigned count = 0;
  char* in = line;
  while (count < WordsMax - 1) {
    while (*in == ' ' || *in == '\t') ++in;
    if (!*in) break;
    char* out = in;
    words[count++] = out;
    bool quoted = false;
    while (*in && (quoted || (*in != ' ' && *in != '\t'))) {
      unsigned slashes = 0;
      while (*in == '\\') ++slashes, ++in;
      if (*in == '"') {
        for (unsigned k = 0; k < slashes / 2; ++k) *out++ = '\\';
        if (slashes % 2) {
          *out++ = '"';
        } else if (quoted && in[1] == '"') {
          *out++ = '"';
          quoted = false;
          ++in;
        } else {
          quoted = !quoted;
        }
        ++in;
      } else {
        for (unsigned k = 0; k < slashes; ++k) *out++ = '\\';
        if (*in && (quoted || (*in != ' ' && *in != '\t'))) *out++ = *in++;
      }
    }
    if (*in) ++in;
    *out = 0;
  }
  words[count] = nullptr;
}

}  // namespace

extern "C" __attribute__((used, noreturn)) void __stdcall OvseStart() {
  // Imported, not looked up: a system without it (Windows 7 before its update KB2533623)
  // refuses to start the program rather than run it with the old search order.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  plat::CatchEndSignals();

  static char commandLine[CommandLineBytes];
  static char* words[WordsMax];
  plat::ToUtf8(BehindProgramName(::GetCommandLineW()), commandLine, sizeof commandLine);
  SplitWords(commandLine, words);
  ::ExitProcess(static_cast<UINT>(StubMain(1, 0, words, 1)));
}
