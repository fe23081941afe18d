// The unwind to whichever frame is the engine's target, and the failure told through its events.
#include "abort_frame.h"

#include "events.h"
#include "inflate/inflate.h"

void Unwind(Engine& engine, int code) {
  ReleaseBlockTables(engine);
  plat::Throw(engine.AbortFrame, code);
}

void Fail(Engine& engine, const char* text) {
  // In a crew the first failure in the order of the tasks is the one told (crew.h).
  if (plat::CrewThreads && engine.crew) text = CrewFailure(engine, text);
  EventsOf(engine).fail(engine, text);
  Unwind(engine, 2);  // the events' fail does not return; this keeps the promise if one did
}
