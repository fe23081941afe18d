// A caller's path, written with '\' separators, as a Linux path: for the posix/ files that
// hand such paths to the system themselves.
#pragma once

#include "../limits.h"

namespace plat {

constexpr unsigned PosixPathBytes = PathBufferBytes;  // the same as FsPathBytes

// Copies `path` with '/' for every '\'; false when it is longer than PathChars.
bool ToPosixPath(const char* path, char (&copy)[PosixPathBytes]);

}  // namespace plat
