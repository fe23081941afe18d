// The run's one non-local exit (plat::Catch / plat::Throw). Codes: 1 the person cancelled at
// a file prompt, 2 a failure was shown or the person confirmed an abort. Armed by StubMain
// around the start-up and by the walk around an extraction; the decoder arms its own frame
// inside it (InflateStream).
#pragma once

#include "../platform/platform.h"

extern plat::CatchBuf AbortFrame;

// Where an unwind goes: the decoder's own frame while it decodes a stream (InflateStream,
// which passes the unwind on outward once it has released its tables); null: AbortFrame.
extern plat::CatchBuf* abortTarget;
// Unwinds to abortTarget with `code` (1 or 2); never returns.
[[noreturn]] void Unwind(int code);
