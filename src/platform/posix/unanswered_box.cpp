// A message box that nobody can click: its line on standard error and its answer, scripted by
// the tests, else the default button. Kept apart from any drawing so that every message box
// driver, and the tools that have no window system, share it; the lines the package writes
// to standard output (its usage, --list) go out the same way.
#include <unistd.h>

#include "../platform.h"

namespace plat {

namespace {
constexpr unsigned ScriptLimit = 8;
int scriptedAnswers[ScriptLimit];
unsigned scriptedCount;
unsigned scriptedNext;
}  // namespace

void ScriptMessageBoxAnswers(const int* answers, unsigned count) {
  if (count > ScriptLimit) count = ScriptLimit;
  for (unsigned i = 0; i < count; ++i) scriptedAnswers[i] = answers[i];
  scriptedCount = count;
  scriptedNext = 0;
}

// The second button with MB_DEFBUTTON2 where there are two, else the first.
int DefaultAnswer(unsigned type) {
  bool second = (type & MB_DEFBUTTON2) != 0;
  switch (type & 0x0F) {
    case MB_OKCANCEL:
      return second ? IDCANCEL : IDOK;
    case MB_YESNO:
      return second ? IDNO : IDYES;
    default:
      return IDOK;
  }
}

int MessageBoxAnswer(unsigned type) {
  if (scriptedNext < scriptedCount) return scriptedAnswers[scriptedNext++];
  return DefaultAnswer(type);
}

namespace {
// One write keeps the line whole even when several programs share the terminal. The output
// may be a closed pipe (`2>&1 | head -1`): SIGPIPE is caught, so the write just fails.
void WriteLine(int descriptor, const char* format, const char* first, const char* second) {
  char line[1200];
  int n = wsprintf(line, sizeof line, format, first, second);
  line[n - 1] = '\n';  // it is one already, unless the text was cut: it still ends its line
  ssize_t ignored = write(descriptor, line, static_cast<size_t>(n));
  (void)ignored;
}
}  // namespace

void WriteErrorLine(const char* caption, const char* text) { WriteLine(2, "%s: %s\n", caption, text); }

void WriteOutputLine(const char* text) { WriteLine(1, "%s\n", text, nullptr); }

int AnswerUnasked(const char* text, const char* caption, unsigned type) {
  WriteErrorLine(caption, text);
  return MessageBoxAnswer(type);
}

}  // namespace plat
