#include "job_state.h"

#include "../core/events.h"
#include "../package/startup.h"
#include "stub_engine.h"

JobState job;

namespace {
constexpr unsigned WaitPauseMs = 10;
}

void WaitStep() {
  EventsOf(walk).pumpMessages();
  plat::YieldProcessor(WaitPauseMs);
}

void ShowJobFailure(const char* text, unsigned type, bool overTopWindow) {
  EventsOf(walk).tellFailure(text, type, overTopWindow);
  NoteExitStatus(ExitFailureShown);
}
