// A caller's path, written with '\' separators, as a Linux path: for the posix/ files that
// hand such paths to the system themselves.
#pragma once

namespace plat {

constexpr unsigned PosixPathBytes = 262;  // 261 characters and the NUL

// Copies `path` with '/' for every '\'; false when it is longer than 261 characters.
bool ToPosixPath(const char* path, char (&copy)[PosixPathBytes]);

}  // namespace plat
