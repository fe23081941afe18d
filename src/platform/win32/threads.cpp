// The Windows images have no crew yet (plat::CrewThreads is false): the walk works alone, and
// these are never reached.
#include "../platform.h"

namespace plat {
bool StartThread(void* (*)(void*), void*, ThreadHandle*) { return false; }
void JoinThread(ThreadHandle) {}
unsigned UsableProcessors() { return 1; }
void WaitOnWord(volatile uint32_t*, uint32_t, unsigned) {}
void WakeWaiters(volatile uint32_t*) {}
}  // namespace plat
