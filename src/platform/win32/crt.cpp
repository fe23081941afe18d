// The few C library functions the compiler and the shared text helpers call, for a program
// linked without any C runtime: each is one string instruction. Written in assembly so that
// the optimiser cannot turn a copy loop back into a call of the very function it implements.
#include <stddef.h>

#include "divide64.h"

// Nor may it turn the two plain loops (memcmp, strlen) into calls of themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

extern "C" {

__attribute__((used)) void* memcpy(void* dest, const void* src, size_t n) {
  void* d = dest;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

__attribute__((used)) void* memmove(void* dest, const void* src, size_t n) {
  void* d = dest;
  if (static_cast<char*>(dest) <= static_cast<const char*>(src) ||
      static_cast<char*>(dest) >= static_cast<const char*>(src) + n) {
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  } else {
    // Overlapping with the destination behind the source: copy from the last byte down.
    const char* s = static_cast<const char*>(src) + n - 1;
    char* e = static_cast<char*>(dest) + n - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(e), "+S"(s), "+c"(n) : : "memory");
  }
  return dest;
}

__attribute__((used)) void* memset(void* dest, int c, size_t n) {
  void* d = dest;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dest;
}

__attribute__((used)) int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (; n; --n, ++p, ++q)
    if (*p != *q) return *p - *q;
  return 0;
}

__attribute__((used)) size_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

#if defined(__i386__)
// What the compiler calls for a 64-bit unsigned division on x86 (the progress percentage).
// libgcc's would do as well, but brings an unwind-table section of its own into the image.
__attribute__((used)) unsigned long long __udivdi3(unsigned long long numerator,
                                                   unsigned long long divisor) {
  return plat::DivideUnsigned64(numerator, divisor);
}
#endif

}  // extern "C"
