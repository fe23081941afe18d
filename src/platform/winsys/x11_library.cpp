// Opens libX11 at run time and resolves the driver's functions by name.
#include "x11_library.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#ifdef OVSE_STUB_GLIBC_BASELINE
// The versions of x86-64's first glibc, which every later one keeps: before glibc 2.34 the
// two live in libdl.so.2 (which the stub names as needed), since then in the C library.
__asm__(".symver dlopen, dlopen@GLIBC_2.2.5");
__asm__(".symver dlsym, dlsym@GLIBC_2.2.5");
#endif

namespace winsys {
namespace x11 {

State state;

namespace {
constexpr int kFunctionCount = sizeof(Library) / sizeof(void*);
static_assert(CountNames(OVSE_X11_FUNCTION_NAMES, sizeof OVSE_X11_FUNCTION_NAMES) == kFunctionCount,
              "one name for every function pointer");
}  // namespace

bool LoadLibrary() {
  // The variable lets tests point the driver at a missing library; secure_getenv ignores it
  // in a set-user-ID program, as the dynamic loader ignores LD_LIBRARY_PATH there.
  const char* file = secure_getenv("OVSE_X11_LIBRARY");
  void* library = dlopen(file && *file ? file : "libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  const char* name = fontTables.x11Names;
  for (int i = 0; i < kFunctionCount; ++i, name += strlen(name) + 1) {
    void* function = dlsym(library, name);
    if (!function && i + 1 < kFunctionCount) return false;
    // Library is kFunctionCount function pointers in the order of their names.
    memcpy(reinterpret_cast<char*>(&state.x) + i * sizeof(void*), &function, sizeof(void*));
  }
  return true;
}

int WindowId(::Window window) {
  for (int i = 0; i < kMaxWindows; ++i)
    if (window && state.windows[i] == window) return i + 1;
  return 0;
}

::Window XWindow(int id) { return id >= 1 && id <= kMaxWindows ? state.windows[id - 1] : 0; }

}  // namespace x11
}  // namespace winsys
