// The answers of message boxes that nobody can click: scripted by the tests, else the
// default button. Kept apart from any drawing so every message box driver can share it.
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

int MessageBoxAnswer(unsigned type) {
  if (scriptedNext < scriptedCount) return scriptedAnswers[scriptedNext++];
  return DefaultAnswer(type);
}

}  // namespace plat
