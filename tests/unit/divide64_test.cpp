// The x86 Windows stub's 64-bit division (no C runtime there), against the host's.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "platform/win32/divide64.h"

namespace {

struct Case {
  uint64_t numerator, divisor;
};

TEST(DivideUnsigned64, MatchesTheHostsDivision) {
  constexpr uint64_t Max = ~uint64_t{0};
  const Case edges[] = {
      {0, 1},           {1, 1},          {7, 2},           {100, 7},
      {Max, 1},         {Max, 2},        {Max, Max},       {Max - 1, Max},
      {Max, Max - 1},   {Max, 3},        {1ull << 63, 3},  {(1ull << 63) + 5, (1ull << 63) + 1},
      {Max, 1ull << 63}, {Max, (1ull << 63) + 1}, {0xFFFFFFFFull * 100, 0xFFFFFFFFull},
      {0x123456789ABCDEFull, 0x1234567ull}, {4000000000ull * 100, 4000000001ull},
      {5, 6},           {1ull << 32, (1ull << 32) + 1},
  };
  for (const Case& c : edges)
    EXPECT_EQ(plat::DivideUnsigned64(c.numerator, c.divisor), c.numerator / c.divisor)
        << c.numerator << " / " << c.divisor;
}

TEST(DivideUnsigned64, MatchesOnRandomOperandsOfEveryWidth) {
  std::mt19937_64 random(20261220);
  for (int i = 0; i < 20000; ++i) {
    // Both operands cut to random widths, so that small, equal and huge quotients all occur.
    uint64_t numerator = random() >> (random() % 64);
    uint64_t divisor = random() >> (random() % 64);
    if (divisor == 0) divisor = 1;
    ASSERT_EQ(plat::DivideUnsigned64(numerator, divisor), numerator / divisor)
        << numerator << " / " << divisor;
  }
}

}  // namespace
