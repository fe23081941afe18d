// Bytes of heap in use, to show that a failure path released everything it allocated. Exact
// only with the sanitizer allocator (glibc's own count keeps freed blocks of its per-thread
// cache as in use), so the comparison is made in the sanitizer build, which CI runs too.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);  // the sanitizer runtime's
#endif

namespace heap_probe {

constexpr bool Exact() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

inline size_t BytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

}  // namespace heap_probe
