// The abort frame and the unwind to whichever frame is its target.
#include "abort_frame.h"

plat::CatchBuf AbortFrame;
plat::CatchBuf* abortTarget;  // null: AbortFrame (no pointer to relocate at start-up)

void Unwind(int code) { plat::Throw(abortTarget ? *abortTarget : AbortFrame, code); }
