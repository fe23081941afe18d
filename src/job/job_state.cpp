#include "job_state.h"

#include "../core/events.h"
#include "../package/startup.h"

JobState job;

namespace {
constexpr unsigned WaitPauseMs = 10;
}

void WaitStep() {
  jobEvents.pumpMessages();
  plat::YieldProcessor(WaitPauseMs);
}

void ShowJobFailure(const char* text, unsigned type, bool overTopWindow) {
  jobEvents.tellFailure(text, type, overTopWindow);
  NoteExitStatus(ExitFailureShown);
}
