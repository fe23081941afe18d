// The run's state and the fatal-failure exit (see run_state.h).
#include "run_state.h"

#include "../core/engine.h"
#include "../core/events.h"

RunState run;

alignas(1) const char HeaderCorruptText[] =
    "Orvane Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
alignas(1) const char OwnFileText[] = "Orvane Self-Extractor cannot open its own file.";
alignas(1) const char ProductCaption[] = "Orvane Self-Extractor";

void ShowFatal(Engine& e, const char* text) {
  EventsOf(e).tellFailure(text, plat::MB_ICONHAND, false);
  NoteExitStatus(ExitFailureShown);
  Unwind(e, 2);
}

void NoteExitStatus(int status) {
  if (run.exitStatus == 0) run.exitStatus = status;
}

void ReportHeaderCorrupt(Engine& e) { ShowFatal(e, HeaderCorruptText); }
