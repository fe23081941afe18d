// Worker threads on POSIX threads, and the futex waits the crew hands its work over with.
#include <pthread.h>
#include <time.h>
#include <linux/futex.h>

#include "../platform.h"
#include "linux_calls.h"

// glibc 2.34 moved the thread calls into libc.so.6 at new versions; x86-64's first ones
// (GLIBC_2.2.5, in libpthread.so.0 before 2.34, which the build names as needed) are in every
// glibc the stub starts on.
#ifdef OVSE_STUB_GLIBC_BASELINE
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
#endif

namespace plat {

bool StartThread(void* (*body)(void*), void* argument, ThreadHandle* thread) {
  // The new thread takes its creator's signal mask: every signal blocked around the call.
  const uint64_t all = ~uint64_t{0};
  uint64_t before;
  linux_call::BlockSignals(&all, &before);
  pthread_t made;
  bool started = pthread_create(&made, nullptr, body, argument) == 0;
  linux_call::Call(SYS_rt_sigprocmask, SIG_SETMASK, linux_call::Arg(&before), 0, sizeof before);
  if (started) *thread = made;
  return started;
}

void JoinThread(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

unsigned UsableProcessors() {
  uint64_t mask[16] = {};  // 1,024 processors
  long bytes = linux_call::Call(SYS_sched_getaffinity, 0, sizeof mask, linux_call::Arg(mask));
  unsigned count = 0;
  for (long i = 0; i < bytes / 8; ++i)
    for (uint64_t bits = mask[i]; bits; bits &= bits - 1) ++count;  // no popcnt call into libgcc
  return count ? count : 1;
}

void WaitOnWord(volatile uint32_t* word, uint32_t seen, unsigned timeoutMs) {
  struct timespec timeout = {static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000};
  linux_call::Call(SYS_futex, linux_call::Arg(word), FUTEX_WAIT_PRIVATE, seen,
                   timeoutMs ? linux_call::Arg(&timeout) : 0);
}

void WakeWaiters(volatile uint32_t* word) {
  linux_call::Call(SYS_futex, linux_call::Arg(word), FUTEX_WAKE_PRIVATE, 0x7FFFFFFF);
}

}  // namespace plat
