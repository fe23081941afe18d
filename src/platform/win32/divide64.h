// 64-bit unsigned division for the x86 stub, which has no C runtime to call for it (crt.cpp's
// __udivdi3). A pure function, so that it is tested on every platform.
#pragma once

#include <stdint.h>

namespace plat {

// numerator / divisor, rounded down; divisor != 0 (0 gives all ones, as no caller asks for).
// Long division one bit a step, the quotient's highest bit first: `rest` stays below
// `divisor`, so shifting it left can carry one bit out of 64, and then the rest is larger
// than the divisor whatever the 64 bits left say. Always 64 steps: no input makes it loop
// longer.
inline uint64_t DivideUnsigned64(uint64_t numerator, uint64_t divisor) {
  uint64_t quotient = 0;
  uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    bool carry = rest >> 63;
    rest = rest << 1 | (numerator >> bit & 1);
    quotient <<= 1;
    if (carry || rest >= divisor) {
      rest -= divisor;
      quotient |= 1;
    }
  }
  return quotient;
}

}  // namespace plat
