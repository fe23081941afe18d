#include "core/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

uint32_t Crc(const void* data, size_t n) {
  return ~Crc32Update(0xFFFFFFFFu, data, static_cast<uint16_t>(n));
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
  EXPECT_EQ(Crc32Update(0x12345678u, "x", 0), 0x12345678u);
}

// Both ways of computing it, the table loop (crc32Folding cleared) and folding by carry-less
// multiplication (where the processor has it), must give zlib's result for every length
// around the folding's 16-byte blocks and its threshold, at every alignment, for the largest
// count, and when a stream is fed in uneven pieces that start and end anywhere.
class Crc32Path : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Crc32BuildTable();
    if (GetParam() && !crc32Folding) GTEST_SKIP() << "this processor has no PCLMULQDQ";
    crc32Folding = GetParam();
  }
  void TearDown() override { Crc32BuildTable(); }  // the processor's own choice again
};

TEST_P(Crc32Path, MatchesZlibForEveryLengthAlignmentAndSplit) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(2 * 65536);  // room for every piece below
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 17; ++offset)
    for (size_t n = 0; n <= 300; ++n)
      ASSERT_EQ(Crc(data.data() + offset, n), crc32(0, data.data() + offset, n)) << offset << " " << n;
  for (size_t n : {4095u, 4096u, 32768u, 65519u, 65534u, 65535u}) {
    size_t offset = rng() % 64;
    ASSERT_EQ(Crc(data.data() + offset, n), crc32(0, data.data() + offset, n)) << offset << " " << n;
  }
  uint32_t crc = 0xFFFFFFFFu;
  size_t at = 0;
  for (size_t piece : {1u, 7u, 2048u, 13u, 999u, 1028u, 31u, 32u, 33u, 16u, 65535u}) {
    crc = Crc32Update(crc, data.data() + at, static_cast<uint16_t>(piece));
    at += piece;
  }
  EXPECT_EQ(~crc, crc32(0, data.data(), at));
  for (int round = 0; round < 200; ++round) {  // random pieces from random starts
    size_t start = rng() % 4096, end = start;
    uint32_t want = crc32(0, data.data() + start, 0);
    crc = 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) {
      size_t piece = rng() % 400;
      crc = Crc32Update(crc, data.data() + end, static_cast<uint16_t>(piece));
      want = crc32(want, data.data() + end, piece);
      end += piece;
    }
    ASSERT_EQ(~crc, want) << start << " " << end;
  }
}

// Runs of zeros and of ones: the folded register then holds the polynomial's own residues,
// where a wrong constant shows even when random data happens to hide it.
TEST_P(Crc32Path, MatchesZlibOnConstantRuns) {
  std::vector<uint8_t> zeros(65535, 0), ones(65535, 0xFF);
  for (size_t n : {16u, 32u, 48u, 100u, 1000u, 65535u}) {
    EXPECT_EQ(Crc(zeros.data(), n), crc32(0, zeros.data(), n)) << n;
    EXPECT_EQ(Crc(ones.data(), n), crc32(0, ones.data(), n)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(TableAndFolding, Crc32Path, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Folding" : "Table";
                         });

}  // namespace
