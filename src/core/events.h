// What the work below the UI (the archive walk, the data path, the decoder and the job's
// waits) tells the person and asks of them, as one table of calls. Each engine points at the
// table it reports to (Engine::events): the stub's is the dialog's (ui/job_events.cpp), ovse
// has its own (tools/ovse/engine_session.cpp), the tests make theirs. A call that concerns
// one engine's work is handed that engine.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"

struct Engine;

struct JobEvents {
  // Shows a failure's text and unwinds the engine's AbortFrame with code 2; never returns.
  void (*fail)(Engine& engine, const char* text);
  // The package could not be read where the walk or the data path needed it; never returns.
  void (*readFailed)(Engine& engine);
  // An output block was not written whole (the current entry's file); never returns.
  void (*writeFailed)(Engine& engine);
  // The output has grown by another MeterUpdateStep bytes: `bytesDone` written so far.
  void (*progress)(RunBytes bytesDone);
  // Between two output blocks: 1 when the person confirmed the abort or the run was asked to
  // end, else 0.
  uint16_t (*pollForCancel)();
  // An entry's data begins (the walk's current entry names it).
  void (*entryStarted)(Engine& engine);
  // A question (or notice) of message-box `type`; the answer is the pressed button's id.
  int (*ask)(Engine& engine, const char* text, unsigned type);
  // The extraction begins (true: the busy cursor) or has ended (false).
  void (*showBusy)(bool busy);
  // One pass of dispatching while the job waits; stops at WM_QUIT.
  void (*pumpMessages)();
  // A failure of the job (message-box `type`), over the dialog or, while there may be none,
  // over whatever window is on top.
  void (*tellFailure)(const char* text, unsigned type, bool overTopWindow);
  // waitMode: the command has ended and the job awaits "&Done"; "&Done" is offered.
  void (*awaitDone)();
  // The clean-up begins: "Deleting temporary files" where the person sees it.
  void (*showCleanUpStatus)(unsigned slot);
  // The job's extraction begins (true: the progress display made ready) or has ended (false:
  // the progress display tidied away, the status line emptied).
  void (*showExtracting)(bool extracting);
  // The job's run is over: `status`, when not null, is left on the status line, and the
  // dialog ends.
  void (*endDialog)(const char* status);
  // The job stopped before its command with the files in place and the dialog open: "&Setup"
  // is offered again (in AUTO mode the dialog is told to cancel, which ends it).
  void (*offerSetupAgain)();
};
