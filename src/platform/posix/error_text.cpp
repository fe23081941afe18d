// The system's words for why a call failed.
#include <errno.h>
#include <string.h>

#include "../platform.h"

namespace plat {

const char* SystemErrorText() { return strerror(errno); }

const char* ErrorCodeText(int code) { return strerror(code); }

}  // namespace plat
