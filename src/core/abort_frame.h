// The engine's one non-local exit (plat::Catch / plat::Throw) to its AbortFrame. Codes: 1 the
// person cancelled at a file prompt, 2 a failure was shown or the person confirmed an abort.
// Armed by StubMain around the start-up and by the walk around an extraction.
#pragma once

#include "engine.h"

// Releases the decoder's block tables (an unwind may leave a dynamic block half decoded) and
// unwinds to engine.AbortFrame with `code` (1 or 2); never returns.
[[noreturn]] void Unwind(Engine& engine, int code);
// Tells `text` through the engine's events (fail), which unwind with code 2; never returns.
[[noreturn]] void Fail(Engine& engine, const char* text);
