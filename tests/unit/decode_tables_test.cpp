// The table builder: shapes of the chains it makes, its results, the width rule, and its
// behaviour when memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "heap_probe.h"
#include "inflate/decode_tables.h"
#include "package/startup.h"
#include "test_support.h"

namespace {

using Lengths = std::vector<uint16_t>;

// The canonical codes of RFC 1951, 3.2.2, bit-reversed so that bit 0 is the first input bit.
std::vector<uint32_t> ReversedCodes(const Lengths& lengths) {
  unsigned count[17] = {};
  for (uint16_t l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (unsigned bits = 1; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> out(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    unsigned l = lengths[s];
    if (l == 0) continue;
    uint32_t c = next[l]++, r = 0;
    for (unsigned i = 0; i < l; ++i) r |= ((c >> i) & 1) << (l - 1 - i);
    out[s] = r;
  }
  return out;
}

struct Found {
  const DecodeEntry* entry;
  unsigned bits;    // sum of the bits of every level
  unsigned levels;  // tables visited
};

// Looks a bit-reversed code up the way the decoder does: full width at every level.
Found Resolve(const DecodeEntry* root, unsigned rootBits, uint32_t code) {
  const DecodeEntry* e = &root[code & ((1u << rootBits) - 1)];
  unsigned used = 0, levels = 1;
  while (e->op > OpLiteral && e->op != OpInvalid) {
    used += e->bits;
    unsigned width = e->op - OpLiteral;
    e = &e->link[(code >> used) & ((1u << width) - 1)];
    ++levels;
  }
  return {e, used + e->bits, levels};
}

std::vector<const DecodeEntry*> Chain(const DecodeEntry* root) {
  std::vector<const DecodeEntry*> tables;
  for (const DecodeEntry* t = root; t != nullptr; t = (t - 1)->link) tables.push_back(t);
  return tables;
}

DecodeEntry untouched;  // what root holds until the builder writes it

struct Build {
  uint16_t result;
  DecodeEntry* root;
  uint16_t bits;
};

Build BuildCode(const Lengths& lengths, uint16_t simpleCount, const uint16_t* bases,
          const uint16_t* extras, uint16_t requested) {
  Build b{0, &untouched, requested};
  b.result = BuildDecodeTable(lengths.data(), static_cast<uint16_t>(lengths.size()), simpleCount,
                              bases, extras, &b.root, &b.bits);
  return b;
}

Lengths FixedLiteralLengths() {
  Lengths l(288);
  for (unsigned s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return l;
}

TEST(DecodeTables, ConstantTablesHoldTheFormatsValues) {
  for (unsigned n = 0; n <= 16; ++n) EXPECT_EQ(BitMask[n], (1u << n) - 1) << n;
  const uint16_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned i = 0; i < 19; ++i) EXPECT_EQ(CodeLengthOrder[i], order[i]);
  // Every length 3..258 has exactly one symbol whose base and extra bits reach it, 258 only
  // through symbol 285 (not 284 with its 31 extra values).
  for (unsigned length = 3; length <= 258; ++length) {
    int symbols = 0;
    for (unsigned s = 0; s < 29; ++s)
      if (length >= LengthBase[s] && length < LengthBase[s] + (1u << LengthExtra[s]) &&
          !(s == 27 && length == 258) && !(s == 28 && length != 258))
        ++symbols;
    EXPECT_EQ(symbols, 1) << length;
  }
  EXPECT_EQ(LengthBase[28], 258);
  EXPECT_EQ(LengthExtra[28], 0);
  EXPECT_EQ(LengthExtra[29], 99);
  EXPECT_EQ(LengthExtra[30], 99);
  // Distances 1..32768 are covered without gaps or overlaps.
  uint32_t next = 1;
  for (unsigned s = 0; s < 30; ++s) {
    EXPECT_EQ(DistanceBase[s], next) << s;
    next += 1u << DistanceExtra[s];
  }
  EXPECT_EQ(next, 32769u);
}

TEST(DecodeTables, EveryLengthZeroGivesNoTableAndAllocatesNothing) {
  Lengths none(30, 0);
  plat::FailAllocationAfter(1);  // any allocation would unwind
  Build b{};
  int code = testing_support::RunUnderAbortFrame([&] { b = BuildCode(none, 0, DistanceBase, DistanceExtra, 6); });
  plat::FailAllocationAfter(0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(b.result, BuildComplete);
  EXPECT_EQ(b.root, nullptr);
  EXPECT_EQ(b.bits, 0);
}

TEST(DecodeTables, SingleCodeOfLengthOneIsCompleteWithAnInvalidTwin) {
  Lengths l(30, 0);
  l[7] = 1;
  Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 6);
  ASSERT_EQ(b.result, BuildComplete);
  EXPECT_EQ(b.bits, 1);
  ASSERT_EQ(Chain(b.root).size(), 1u);
  EXPECT_EQ(b.root[0].op, DistanceExtra[7]);
  EXPECT_EQ(b.root[0].value, DistanceBase[7]);
  EXPECT_EQ(b.root[0].bits, 1);
  EXPECT_EQ(b.root[1].op, OpInvalid);
  EXPECT_EQ(b.root[1].value, DistanceBase[7]);
  EXPECT_EQ(b.root[1].bits, 1);
  FreeDecodeTables(b.root);
}

TEST(DecodeTables, FixedLiteralCodeHasARootOf128AndItsSubTables) {
  Lengths l = FixedLiteralLengths();
  Build b = BuildCode(l, 257, LengthBase, LengthExtra, 7);
  ASSERT_EQ(b.result, BuildComplete);
  ASSERT_EQ(b.bits, 7);

  // Sub-tables by width, from the root's links; each is in the chain once.
  std::map<const DecodeEntry*, unsigned> widths;
  for (unsigned i = 0; i < 128; ++i)
    if (b.root[i].op > OpLiteral && b.root[i].op != OpInvalid) {
      EXPECT_EQ(b.root[i].bits, 7);
      widths[b.root[i].link] = b.root[i].op - OpLiteral;
    }
  std::map<unsigned, int> byWidth;
  for (auto& [table, width] : widths) ++byWidth[width];
  EXPECT_EQ(widths.size(), 104u);
  EXPECT_EQ(byWidth[1], 76);
  EXPECT_EQ(byWidth[2], 28);
  std::vector<const DecodeEntry*> chain = Chain(b.root);
  EXPECT_EQ(chain.size(), 105u);
  EXPECT_EQ(chain[0], b.root);
  EXPECT_EQ(std::set<const DecodeEntry*>(chain.begin() + 1, chain.end()).size(), 104u);
  for (auto it = chain.begin() + 1; it != chain.end(); ++it) EXPECT_TRUE(widths.count(*it));

  std::vector<uint32_t> codes = ReversedCodes(l);
  for (unsigned s = 0; s < 288; ++s) {
    Found f = Resolve(b.root, b.bits, codes[s]);
    EXPECT_EQ(f.bits, l[s]) << s;
    if (s < 256) {
      EXPECT_EQ(f.entry->op, OpLiteral) << s;
      EXPECT_EQ(f.entry->value, s) << s;
    } else if (s == 256) {
      EXPECT_EQ(f.entry->op, OpEndOfBlock);
      EXPECT_EQ(f.entry->value, 256);
    } else if (s < 286) {
      EXPECT_EQ(f.entry->op, LengthExtra[s - 257]) << s;
      EXPECT_EQ(f.entry->value, LengthBase[s - 257]) << s;
    } else {
      EXPECT_EQ(f.entry->op, OpInvalid) << s;
    }
  }
  FreeDecodeTables(b.root);
}

TEST(DecodeTables, FixedDistanceCodeIsIncompleteWithCodes30And31Invalid) {
  Lengths l(30, 5);
  Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 5);
  ASSERT_EQ(b.result, BuildIncomplete);
  ASSERT_EQ(b.bits, 5);
  ASSERT_EQ(Chain(b.root).size(), 1u);
  std::vector<uint32_t> codes = ReversedCodes(l);
  for (unsigned s = 0; s < 30; ++s) {
    EXPECT_EQ(b.root[codes[s]].op, DistanceExtra[s]) << s;
    EXPECT_EQ(b.root[codes[s]].value, DistanceBase[s]) << s;
  }
  for (unsigned index : {15u, 31u}) {  // codes 30 (11110) and 31 (11111), bit-reversed
    EXPECT_EQ(b.root[index].op, OpInvalid) << index;
    EXPECT_EQ(b.root[index].bits, 5) << index;
    EXPECT_EQ(b.root[index].value, DistanceBase[29]) << index;
  }
  FreeDecodeTables(b.root);
}

TEST(DecodeTables, OverSubscribedLengthsAllocateNothingAndLeaveTheRoot) {
  const Lengths cases[] = {{1, 1, 1}, {2, 2, 2, 2, 2}, {1, 2, 2, 3}, {3, 3, 3, 3, 3, 3, 3, 3, 3}};
  for (const Lengths& l : cases) {
    plat::FailAllocationAfter(1);
    Build b{};
    int code = testing_support::RunUnderAbortFrame([&] { b = BuildCode(l, 0, DistanceBase, DistanceExtra, 6); });
    plat::FailAllocationAfter(0);
    EXPECT_EQ(code, 0) << l.size();
    EXPECT_EQ(b.result, BuildOverSubscribed) << l.size();
    EXPECT_EQ(b.root, &untouched) << "root written";
    EXPECT_EQ(b.bits, *std::max_element(l.begin(), l.end())) << "the clamped width";
  }
}

TEST(DecodeTables, IncompleteCodesMarkEveryVacantCodeInvalid) {
  // Two codes of length 2 and one of 3: 3/8 of the code space is vacant.
  Lengths l = {2, 0, 2, 3};
  Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 6);
  ASSERT_EQ(b.result, BuildIncomplete);
  ASSERT_EQ(b.bits, 3);
  std::vector<uint32_t> codes = ReversedCodes(l);
  std::set<unsigned> used;
  for (unsigned s : {0u, 2u, 3u})
    for (unsigned i = 0; i < 8; ++i)
      if ((i & ((1u << l[s]) - 1)) == codes[s]) used.insert(i);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(b.root[i].op == OpInvalid, used.count(i) == 0) << i;
  FreeDecodeTables(b.root);
}

TEST(DecodeTables, ThreeLevelDistanceCode) {
  Lengths l;
  for (uint16_t k = 1; k <= 15; ++k) l.push_back(k);
  l.push_back(15);
  Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 6);
  ASSERT_EQ(b.result, BuildComplete);
  ASSERT_EQ(b.bits, 6);
  std::vector<uint32_t> codes = ReversedCodes(l);
  std::set<const DecodeEntry*> level2, level3;
  for (unsigned s = 0; s < 16; ++s) {
    Found f = Resolve(b.root, 6, codes[s]);
    EXPECT_EQ(f.bits, l[s]) << s;
    EXPECT_EQ(f.entry->value, DistanceBase[s]) << s;
    EXPECT_EQ(f.levels, l[s] <= 6 ? 1u : l[s] <= 12 ? 2u : 3u) << s;
  }
  // The links: a 6-bit sub-table under the root, a 3-bit one under it.
  const DecodeEntry& toSecond = b.root[(1u << 6) - 1];  // the all-ones prefix of codes 7 and up
  ASSERT_EQ(toSecond.op, OpLiteral + 6);
  EXPECT_EQ(toSecond.bits, 6);
  const DecodeEntry& toThird = toSecond.link[(1u << 6) - 1];
  ASSERT_EQ(toThird.op, OpLiteral + 3);
  EXPECT_EQ(toThird.bits, 6);
  EXPECT_EQ(Chain(b.root).size(), 3u);
  FreeDecodeTables(b.root);
}

TEST(DecodeTables, RequestedWidthIsClampedToTheLengths) {
  struct Case {
    Lengths lengths;
    uint16_t requested, used;
  };
  Lengths fourAndFive(8, 4);
  fourAndFive.resize(24, 5);  // 8/16 + 16/32: complete
  const Case cases[] = {
      {fourAndFive, 9, 5},
      {{7, 8, 9, 10}, 6, 7},
      {{7, 8, 9, 10}, 8, 8},
      {fourAndFive, 1, 4},
  };
  for (const Case& c : cases) {
    Build b = BuildCode(c.lengths, 0, DistanceBase, DistanceExtra, c.requested);
    EXPECT_EQ(b.bits, c.used) << c.requested;
    EXPECT_LE(b.result, BuildIncomplete);
    std::vector<uint32_t> codes = ReversedCodes(c.lengths);
    for (size_t s = 0; s < c.lengths.size(); ++s) {
      Found f = Resolve(b.root, b.bits, codes[s]);
      EXPECT_EQ(f.bits, c.lengths[s]) << c.requested << " symbol " << s;
      EXPECT_EQ(f.entry->value, DistanceBase[s]) << c.requested << " symbol " << s;
    }
    FreeDecodeTables(b.root);
  }
}

// A table that cannot be allocated frees what the build made, then shows the message and
// unwinds; nothing stays allocated whichever table fails.
TEST(DecodeTables, AllocationFailureFreesTheWholeChainThenShowsTheMessage) {
  Lengths l = FixedLiteralLengths();
  for (unsigned failing : {1u, 2u, 3u, 60u, 105u}) {
    DecodeEntry* root = nullptr;
    uint16_t bits = 7;
    exitStatus = 0;
    testing::internal::CaptureStderr();
    size_t before = heap_probe::BytesInUse();
    plat::FailAllocationAfter(failing);
    int code = testing_support::RunUnderAbortFrame(
        [&] { BuildDecodeTable(l.data(), 288, 257, LengthBase, LengthExtra, &root, &bits); });
    plat::FailAllocationAfter(0);
    size_t after = heap_probe::BytesInUse();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2) << failing;
    EXPECT_EQ(err, "Orvane Self-Extractor: not enough memory\n") << failing;
    if (heap_probe::Exact()) {
      EXPECT_EQ(after, before) << "table " << failing << " failed";
    }
    EXPECT_EQ(root, nullptr) << failing;
  }
  exitStatus = 0;
  // With one allocation more than the chain needs, the build succeeds.
  DecodeEntry* root = nullptr;
  uint16_t bits = 7;
  plat::FailAllocationAfter(106);
  int code = testing_support::RunUnderAbortFrame(
      [&] { BuildDecodeTable(l.data(), 288, 257, LengthBase, LengthExtra, &root, &bits); });
  plat::FailAllocationAfter(0);
  EXPECT_EQ(code, 0);
  FreeDecodeTables(root);
}

}  // namespace
