// The abort frame's throw: the code is left in the frame, then the compiler's jump back to the
// Catch that armed it.
#include "../platform.h"

namespace plat {
void Throw(CatchBuf& frame, int code) {
  frame.code = code ? code : 2;
  __builtin_longjmp(frame.env, 1);
}
}  // namespace plat
