// The abort frame's throw: a longjmp back to the matching Catch.
#include "../platform.h"

namespace plat {
void Throw(CatchBuf& frame, int code) { longjmp(frame.env, code ? code : 2); }
}  // namespace plat
