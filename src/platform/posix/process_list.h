// The running processes as /proc lists them, for the lookups by program name (process.cpp)
// and by mapped file (module_in_use.cpp).
#pragma once

#include <dirent.h>

namespace plat {

// The id of the next process in a listing of /proc opened with opendir; 0 at its end. The
// other entries (self, sys, ...) are passed over.
unsigned NextProcessId(DIR* proc);

}  // namespace plat
