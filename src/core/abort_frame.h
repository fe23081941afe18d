// The run's one non-local exit (plat::Catch / plat::Throw). Codes: 1 the person cancelled at
// a file prompt, 2 a failure was shown or the person confirmed an abort. Armed by StubMain
// around the start-up and by the walk around an extraction; the decoder arms its own frame
// inside it (InflateStream).
#pragma once

#include "../platform/platform.h"

extern plat::CatchBuf AbortFrame;
