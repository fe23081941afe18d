// The engine's one non-local exit (plat::Catch / plat::Throw) to its AbortFrame or, while a
// stream is decoded, to the decoder's own frame. Codes: 1 the person cancelled at a file
// prompt, 2 a failure was shown or the person confirmed an abort. Armed by StubMain around the
// start-up and by the walk around an extraction; the decoder arms its own frame inside it
// (InflateStream).
#pragma once

#include "engine.h"

// Unwinds to engine.abortTarget (null: engine.AbortFrame) with `code` (1 or 2); never returns.
[[noreturn]] void Unwind(Engine& engine, int code);
// Tells `text` through the engine's events (fail), which unwind with code 2; never returns.
[[noreturn]] void Fail(Engine& engine, const char* text);
