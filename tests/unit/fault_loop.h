// Fault loops over the engine's seams: a pass runs with the n-th allocation (or file call)
// failing, for n = 1, 2, ... until a pass fires no fault. The loop has then failed every
// allocation or call of the pass once, however many there are; the pass without a fault is the
// clean run that ends it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/fileio.h"
#include "heap_probe.h"
#include "platform/platform.h"

namespace testing_support {

// One seam: arm(n) makes the n-th counted call from now fail (0: off); fired() counts the
// faults since arming; call() names what the fault hit (a FileCall… bit, 0 for memory).
struct FaultSeam {
  const char* name;
  std::function<void(unsigned)> arm;
  std::function<unsigned()> fired;
  std::function<unsigned()> call;
};

inline FaultSeam AllocationFaults() {
  return {"allocation", [](unsigned n) { plat::FailAllocationAfter(n); },
          [] { return plat::AllocationFaultsFired(); }, [] { return 0u; }};
}

// File calls fail with `error`, only those of `calls`.
inline FaultSeam FileFaults(uint16_t error, unsigned calls = FileCallsAll) {
  return {"file call", [=](unsigned n) { FailFileCallAfter(n, error, calls); },
          [] { return FileFaultsFired(); }, [] { return FileFaultCall(); }};
}

// What a pass's check is told: the pass's n, whether its fault fired, and where.
struct FaultPass {
  unsigned n;
  bool fired;
  unsigned call;  // FileCall… bit of the failed call; 0 for an allocation or no fault
};

// Runs run(arm) for n = 1, 2, ...; run calls arm() where the counting is to begin (after its own
// set-up). check(pass, outcome) follows each run with the seam off, so that a check may run
// clean work of its own. Returns the faults fired: the number of counted calls of one pass.
// Fails the test past `limit` passes.
template <typename Run, typename Check>
unsigned UntilNoFaultFires(const FaultSeam& seam, Run run, Check check, unsigned limit = 5000) {
  for (unsigned n = 1; n <= limit; ++n) {
    std::function<void()> arm = [&seam, n] { seam.arm(n); };
    auto outcome = run(arm);
    FaultPass pass{n, seam.fired() != 0, seam.call()};
    seam.arm(0);
    {
      SCOPED_TRACE(testing::Message() << seam.name << " " << n << (pass.fired ? " failed" : ": none failed"));
      check(pass, outcome);
    }
    if (!pass.fired) return n - 1;
  }
  ADD_FAILURE() << "still failing " << seam.name << "s after " << limit << " passes";
  return limit;
}

// Bytes of heap a piece of engine code kept: exact with the sanitizer allocator, else 0.
template <typename Body>
long HeapKeptBy(Body body) {
  size_t before = heap_probe::BytesInUse();
  body();
  return static_cast<long>(heap_probe::BytesInUse()) - static_cast<long>(before);
}

}  // namespace testing_support
