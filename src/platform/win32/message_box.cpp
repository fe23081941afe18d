// Message boxes: the system's own, or, where nobody can answer (OVSE_UI=headless, --quiet, or a
// window station nobody sees, as a service's), one line "<caption>: <text>" on standard error
// (or in --log's file) and the default button (or the next scripted answer) as the answer.
//
// OVSE_ANSWERS, read only when headless, scripts the answers of the next message boxes, one
// letter each: Y(es), N(o), O(K), C(ancel); the tests drive the questions through it.
#include "../fileio.h"
#include "win32.h"
#include "win32_private.h"

namespace plat {

namespace {

enum class Person : uint8_t { Unknown, Present, Absent };
Person person;
HANDLE logFile;  // --log's file (every line written at its end); null when none

constexpr unsigned ScriptLetters = 8;
constexpr unsigned LineBytes = 1200;

bool IsHeadlessSetting() {
  wchar_t value[16];
  DWORD n = ::GetEnvironmentVariableW(L"OVSE_UI", value, 16);
  return n > 0 && n < 16 && ::lstrcmpiW(value, L"headless") == 0;
}

// The window station of a service (or any other nobody sees) has no desktop a person looks at.
bool IsVisibleStation() {
  USEROBJECTFLAGS flags;
  HWINSTA station = ::GetProcessWindowStation();
  return !station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
         (flags.dwFlags & WSF_VISIBLE);
}

void ReadScriptedAnswers() {
  wchar_t letters[ScriptLetters + 1];
  DWORD n = ::GetEnvironmentVariableW(L"OVSE_ANSWERS", letters, ScriptLetters + 1);
  if (n == 0 || n > ScriptLetters) return;
  int answers[ScriptLetters];
  for (DWORD i = 0; i < n; ++i) {
    wchar_t letter = letters[i] | 0x20;
    answers[i] = letter == L'y' ? IDYES : letter == L'n' ? IDNO : letter == L'c' ? IDCANCEL : IDOK;
  }
  ScriptMessageBoxAnswers(answers, n);
}

}  // namespace

bool quietRun;

void BeQuiet() {
  quietRun = true;
  person = Person::Absent;
}

bool OpenLog(const char* path) {
  // Made or opened only at its own name: a link or junction there is refused (FsOpen).
  int file = FsOpen(path, OpenWriteOnly | OpenCreate);
  if (file == -1) return false;
  logFile = reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
  return true;
}

BOOL CanAsk() {
  if (person == Person::Unknown) {
    bool headless = IsHeadlessSetting();
    person = !headless && IsVisibleStation() ? Person::Present : Person::Absent;
    if (headless) ReadScriptedAnswers();
  }
  return person == Person::Present;
}

namespace {
// One write keeps the line whole even when several programs share the output. In UTF-8, the
// program's own texts, as a file or a pipe takes them (a failed write, or no such handle at
// all, is not an error).
void WriteLine(DWORD which, const char* format, const char* first, const char* second) {
  char line[LineBytes];
  int n = wsprintf(line, sizeof line, format, first, second);
  line[n - 1] = '\n';  // it is one already, unless the text was cut: it still ends its line
  DWORD written;
  // The log's lines go to its end as it is at each write, whoever else writes there.
  OVERLAPPED atEnd{};
  atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
  ::WriteFile(logFile ? logFile : ::GetStdHandle(which), line, static_cast<DWORD>(n), &written,
              logFile ? &atEnd : nullptr);
}
}  // namespace

void WriteErrorLine(const char* caption, const char* text) {
  WriteLine(STD_ERROR_HANDLE, "%s: %s\n", caption, text);
}

void WriteOutputLine(const char* text) { WriteLine(STD_OUTPUT_HANDLE, "%s\n", text, nullptr); }

void WriteOutputLine(const char* name, const char* text) { WriteLine(STD_OUTPUT_HANDLE, "%s: %s\n", name, text); }

int MessageBox(HWND owner, const char* text, const char* caption, unsigned type) {
  if (!text) text = "";
  if (!caption) caption = "";
  if (CanAsk()) {
    constexpr int TextChars = 2048, CaptionChars = 128;
    wchar_t wideText[TextChars], wideCaption[CaptionChars];
    ToWide(text, -1, wideText, TextChars);
    ToWide(caption, -1, wideCaption, CaptionChars);
    if (int answer = ::MessageBoxW(Win(owner), wideText, wideCaption, type)) {
      if (logFile) WriteErrorLine(caption, text);
      return answer;
    }
  }
  // Nobody to ask, or a box that cannot be shown: the text is not lost.
  WriteErrorLine(caption, text);
  return MessageBoxAnswer(type);
}

}  // namespace plat
