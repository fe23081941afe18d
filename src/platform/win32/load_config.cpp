// The image's load configuration: the linker points the PE header's load-config directory at
// this record (the name is the one it looks for). Its one field of interest is
// DependentLoadFlags: the DLLs the image imports, and theirs, are looked for in System32 only,
// so that a DLL planted beside a downloaded package is never loaded by the loader itself
// (SetDefaultDllDirectories at the entry does the same for every later load).
#include "win32.h"

namespace {
// The record up to and including SecurityCookie: the loader reads as much as Size says, and
// a zero cookie pointer asks it to set up no cookie. Only those bytes go into the image (the
// system's structure has further fields behind them). mingw-w64's headers still call the
// DependentLoadFlags field Reserved1 (a WORD behind CSDVersion).
#ifdef _WIN64
using LoadConfig = IMAGE_LOAD_CONFIG_DIRECTORY64;
static_assert(offsetof(LoadConfig, Reserved1) == 0x4E, "DependentLoadFlags");
#else
using LoadConfig = IMAGE_LOAD_CONFIG_DIRECTORY32;
static_assert(offsetof(LoadConfig, Reserved1) == 0x36, "DependentLoadFlags");
#endif
constexpr unsigned RecordBytes = offsetof(LoadConfig, SecurityCookie) + sizeof(LoadConfig::SecurityCookie);
constexpr unsigned FlagsAt = offsetof(LoadConfig, Reserved1);

struct alignas(sizeof(void*)) LoadConfigRecord {
  DWORD size;
  BYTE before[FlagsAt - sizeof(DWORD)];
  WORD dependentLoadFlags;
  BYTE after[RecordBytes - FlagsAt - sizeof(WORD)];
};
static_assert(sizeof(LoadConfigRecord) == RecordBytes, "the record's own bytes only");
}  // namespace

extern "C" __attribute__((used)) constexpr LoadConfigRecord _load_config_used = {
    RecordBytes, {}, LOAD_LIBRARY_SEARCH_SYSTEM32, {}};
