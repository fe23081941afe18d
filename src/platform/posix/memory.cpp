// Memory blocks over calloc/free, with the allocation-failure seam used by the tests.
#include <stdlib.h>

#include "../platform.h"

namespace plat {
namespace {
unsigned failCountdown = 0;  // 0 = off; otherwise the allocation that reaches 1 fails

void* Allocate(size_t bytes) {
  if (failCountdown != 0 && --failCountdown == 0) return nullptr;
  return calloc(1, bytes ? bytes : 1);
}
}  // namespace

void FailAllocationAfter(unsigned n) { failCountdown = n; }

void* LocalAlloc(unsigned, size_t bytes) { return Allocate(bytes); }
void LocalFree(void* block) { free(block); }
HGLOBAL GlobalAlloc(unsigned, size_t bytes) { return Allocate(bytes); }
void* GlobalLock(HGLOBAL block) { return block; }
void GlobalUnlock(HGLOBAL) {}
void GlobalFree(HGLOBAL block) { free(block); }
HGLOBAL GlobalHandle(void* pointer) { return pointer; }

}  // namespace plat
