// Memory blocks from the system's local heap (LPTR: fixed and zero-filled). Global blocks are their own
// handle, as on Linux: GlobalLock and GlobalHandle are identities.
#include "win32.h"

namespace plat {

namespace {
void* Allocate(size_t bytes) { return ::LocalAlloc(LPTR, bytes ? bytes : 1); }
void Release(void* block) {
  if (block) ::LocalFree(block);
}
}  // namespace

void* LocalAlloc(unsigned, size_t bytes) { return Allocate(bytes); }
void LocalFree(void* block) { Release(block); }
HGLOBAL GlobalAlloc(unsigned, size_t bytes) { return Allocate(bytes); }
void* GlobalLock(HGLOBAL block) { return block; }
void GlobalUnlock(HGLOBAL) {}
void GlobalFree(HGLOBAL block) { Release(block); }
HGLOBAL GlobalHandle(void* pointer) { return pointer; }

}  // namespace plat
