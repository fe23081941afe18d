// The answer of a message box that nobody can click: scripted by the tests, else the default
// button. No system call here: every message box implementation (our window system's, the
// Windows one) and the tools that have no window system share it.
#include "platform.h"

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

int AnswerUnasked(const char* text, const char* caption, unsigned type) {
  WriteErrorLine(caption, text);
  return MessageBoxAnswer(type);
}

}  // namespace plat
