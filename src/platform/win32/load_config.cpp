// The image's load configuration: the linker points the PE header's load-config directory at
// this record (the name is the one it looks for). Its one field of interest is
// DependentLoadFlags: the DLLs the image imports, and theirs, are looked for in System32 only,
// so that a DLL planted beside a downloaded package is never loaded by the loader itself
// (SetDefaultDllDirectories at the entry does the same for every later load).
#include "win32.h"

namespace {
// The record up to and including SecurityCookie: the loader reads as much as Size says, and
// a zero cookie pointer asks it to set up no cookie. mingw-w64's headers still call the
// DependentLoadFlags field Reserved1 (a WORD behind CSDVersion).
#ifdef _WIN64
using LoadConfig = IMAGE_LOAD_CONFIG_DIRECTORY64;
static_assert(offsetof(LoadConfig, Reserved1) == 0x4E, "DependentLoadFlags");
#else
using LoadConfig = IMAGE_LOAD_CONFIG_DIRECTORY32;
static_assert(offsetof(LoadConfig, Reserved1) == 0x36, "DependentLoadFlags");
#endif

constexpr LoadConfig MakeLoadConfig() {
  LoadConfig c = {};
  c.Size = offsetof(LoadConfig, SecurityCookie) + sizeof c.SecurityCookie;
  c.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return c;
}
}  // namespace

extern "C" __attribute__((used)) constexpr LoadConfig _load_config_used = MakeLoadConfig();
