// Memory blocks over calloc/free, with the allocation-fault seam of the tests (compiled only
// where OVSE_FAULT_SEAMS is defined: the engine library, never the stub).
#include <stdlib.h>

#include "../platform.h"

namespace plat {
namespace {
#ifdef OVSE_FAULT_SEAMS
unsigned failCountdown = 0;  // 0 = off; otherwise the allocation that reaches 1 fails
unsigned faultsFired = 0;    // since the last FailAllocationAfter
long blocksInUse = 0;        // allocated and not yet freed, through these calls
#endif

// The seam's counters are shared by the engines of a crew, which allocate on their threads.
void* Allocate(size_t bytes) {
#ifdef OVSE_FAULT_SEAMS
  if (__atomic_load_n(&failCountdown, __ATOMIC_RELAXED) != 0 &&
      __atomic_sub_fetch(&failCountdown, 1u, __ATOMIC_RELAXED) == 0) {
    __atomic_add_fetch(&faultsFired, 1u, __ATOMIC_RELAXED);
    return nullptr;
  }
#endif
  void* block = calloc(1, bytes ? bytes : 1);
#ifdef OVSE_FAULT_SEAMS
  if (block) __atomic_add_fetch(&blocksInUse, 1, __ATOMIC_RELAXED);
#endif
  return block;
}
void Release(void* block) {
#ifdef OVSE_FAULT_SEAMS
  if (block) __atomic_sub_fetch(&blocksInUse, 1, __ATOMIC_RELAXED);
#endif
  free(block);
}
}  // namespace

#ifdef OVSE_FAULT_SEAMS
void FailAllocationAfter(unsigned n) {
  failCountdown = n;
  faultsFired = 0;
}
unsigned AllocationFaultsFired() { return faultsFired; }
long BlocksInUse() { return __atomic_load_n(&blocksInUse, __ATOMIC_RELAXED); }
#endif

void* LocalAlloc(unsigned, size_t bytes) { return Allocate(bytes); }
void LocalFree(void* block) { Release(block); }
HGLOBAL GlobalAlloc(unsigned, size_t bytes) { return Allocate(bytes); }
void* GlobalLock(HGLOBAL block) { return block; }
void GlobalUnlock(HGLOBAL) {}
void GlobalFree(HGLOBAL block) { Release(block); }
HGLOBAL GlobalHandle(void* pointer) { return pointer; }

}  // namespace plat
