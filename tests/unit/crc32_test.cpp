#include "core/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

uint32_t Crc(const void* data, size_t n) {
  runningCrc = 0xFFFFFFFFu;
  Crc32Update(data, static_cast<uint16_t>(n));
  return ~runningCrc;
}

TEST(Crc32, TableEntriesAndKnownValue) {
  Crc32BuildTable();
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
  EXPECT_EQ(Crc("abc", 3), 0x352441C2u);
}

TEST(Crc32, ZeroCountLeavesRegister) {
  Crc32BuildTable();
  runningCrc = 0x12345678u;
  EXPECT_EQ(Crc32Update("x", 0), 0x12345678u);
  EXPECT_EQ(runningCrc, 0x12345678u);
}

// The eight-at-a-time loop must give zlib's result for every length and alignment, also when
// a stream is fed in uneven pieces.
TEST(Crc32, MatchesZlibForEveryLengthAlignmentAndSplit) {
  Crc32BuildTable();
  std::mt19937 rng(7);
  std::vector<uint8_t> data(4096 + 16);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t n = 0; n < 80; ++n)
      ASSERT_EQ(Crc(data.data() + offset, n), crc32(0, data.data() + offset, n)) << offset << " " << n;
  runningCrc = 0xFFFFFFFFu;
  size_t at = 0;
  for (size_t piece : {1u, 7u, 2048u, 13u, 999u, 1028u}) {
    Crc32Update(data.data() + at, static_cast<uint16_t>(piece));
    at += piece;
  }
  EXPECT_EQ(~runningCrc, crc32(0, data.data(), at));
}

}  // namespace
