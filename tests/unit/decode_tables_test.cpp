// The table builder: shapes of the chains it makes (every entry of every table), its results,
// the width rule, its behaviour when memory runs out, and the fixed codes' static chains.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "heap_probe.h"
#include "core/inflate/decode_tables.h"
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

// Entries of a table built on the heap: its allocation is the header and the entries. The
// sanitizer's allocator reports the size asked for, so the count is exact there; glibc's may
// hand out up to 31 bytes more (a remainder too small to split), so in the release build the
// count is at most one entry high.
unsigned HeapTableEntries(const DecodeEntry* table) {
  size_t bytes = malloc_usable_size(const_cast<DecodeEntry*>(table - 1));
  return static_cast<unsigned>(bytes / sizeof(DecodeEntry)) - 1;
}
constexpr unsigned HeapSlack = heap_probe::Exact() ? 0 : 1;

struct TableEntries {
  std::function<unsigned(const DecodeEntry*)> of;
  unsigned slack;  // entries the count may be above the table's size
};
const TableEntries OnHeap{HeapTableEntries, HeapSlack};

struct Code {
  Lengths lengths;
  uint16_t simpleCount;
  const uint16_t* bases;
  const uint16_t* extras;
};

struct Shape {
  std::map<unsigned, int> subTables;  // sub-tables by number of entries
  unsigned entries = 0;               // every table of the chain, headers included
};

// Checks every entry of every table of a chain against the canonical code, whose vacant codes
// (an incomplete code's) come last among the longest codes. An index of a table at resolved
// depth w stands for the input bits prefix | index << w: its entry must be the symbol whose
// code those bits begin with (bits: the code's length - w), or, where only longer codes begin
// with them, a link (bits: the root width) to a sub-table checked the same way. Every table
// must hold exactly 2^width entries, and the sub-tables linked must be the chain's others.
Shape ExpectWholeChain(const Code& c, const DecodeEntry* root, unsigned rootBits,
                       const TableEntries& entriesOf) {
  Lengths all = c.lengths;
  unsigned longest = *std::max_element(all.begin(), all.end());
  uint64_t space = 0;
  for (uint16_t l : all)
    if (l != 0) space += uint64_t{1} << (longest - l);
  if (longest > 1)
    for (uint64_t v = space; v < (uint64_t{1} << longest); ++v) all.push_back(longest);
  std::vector<uint32_t> codes = ReversedCodes(all);

  Shape shape;
  std::set<const DecodeEntry*> linked;
  std::function<void(const DecodeEntry*, unsigned, unsigned, uint32_t)> check =
      [&](const DecodeEntry* table, unsigned width, unsigned w, uint32_t prefix) {
        unsigned entries = entriesOf.of(table);
        ASSERT_GE(entries, 1u << width) << "table at depth " << w;
        ASSERT_LE(entries, (1u << width) + entriesOf.slack) << "table at depth " << w;
        shape.entries += (1u << width) + 1;
        if (w > 0) ++shape.subTables[1u << width];
        const unsigned depth = w + width;
        for (uint32_t index = 0; index < (1u << width); ++index) {
          const uint32_t bits = prefix | index << w;
          const DecodeEntry& e = table[index];
          size_t symbol = all.size(), longer = all.size();
          for (size_t s = 0; s < all.size(); ++s) {
            unsigned l = all[s];
            if (l == 0) continue;
            if (l <= depth && (bits & ((1u << l) - 1)) == codes[s]) symbol = s;
            if (l > depth && (codes[s] & ((1u << depth) - 1)) == bits) longer = s;
          }
          std::string where = "depth " + std::to_string(w) + " index " + std::to_string(index);
          if (symbol < all.size()) {
            EXPECT_EQ(e.bits, all[symbol] - w) << where;
            if (symbol >= c.lengths.size()) {
              EXPECT_EQ(e.op, OpInvalid) << where << " (vacant)";
            } else if (symbol < c.simpleCount) {
              EXPECT_EQ(e.op, symbol < 256 ? OpLiteral : OpEndOfBlock) << where;
              EXPECT_EQ(e.value, symbol) << where;
            } else {
              EXPECT_EQ(e.op, c.extras[symbol - c.simpleCount] & 0xFF) << where;
              EXPECT_EQ(e.value, c.bases[symbol - c.simpleCount]) << where;
            }
            continue;
          }
          ASSERT_LT(longer, all.size()) << where << ": no code begins with these bits";
          ASSERT_GT(e.op, OpLiteral) << where << ": a link expected";
          ASSERT_NE(e.op, OpInvalid) << where << ": a link expected";
          EXPECT_EQ(e.bits, rootBits) << where;
          EXPECT_TRUE(linked.insert(e.link).second) << where << ": sub-table linked twice";
          check(e.link, e.op - OpLiteral, depth, bits);
        }
      };
  check(root, rootBits, 0, 0);
  std::vector<const DecodeEntry*> chain = Chain(root);
  EXPECT_EQ(std::set<const DecodeEntry*>(chain.begin() + 1, chain.end()), linked);
  EXPECT_EQ(chain.size(), linked.size() + 1);
  return shape;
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
  int code = testing_support::RunUnderAbortFrame(walk, [&] { b = BuildCode(none, 0, DistanceBase, DistanceExtra, 6); });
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

// The fixed literal/length code: the root is 7 bits wide however few 7-bit codes fill it (the
// width rule widens a table only below its limit), and every entry of it and of its
// sub-tables is checked.
TEST(DecodeTables, FixedLiteralCodeHasARootOf128AndItsSubTables) {
  Code c{FixedLiteralLengths(), 257, LengthBase, LengthExtra};
  Build b = BuildCode(c.lengths, c.simpleCount, c.bases, c.extras, 7);
  ASSERT_EQ(b.result, BuildComplete);
  ASSERT_EQ(b.bits, 7);
  Shape shape = ExpectWholeChain(c, b.root, b.bits, OnHeap);
  EXPECT_EQ(HeapTableEntries(b.root), 128u);
  EXPECT_EQ(shape.subTables, (std::map<unsigned, int>{{2, 76}, {4, 28}}));
  EXPECT_EQ(shape.entries, FixedTableEntries - 33);

  // Looked up as the decoder does: every symbol at its own length; 286 and 287 invalid.
  std::vector<uint32_t> codes = ReversedCodes(c.lengths);
  for (unsigned s = 0; s < 288; ++s) {
    Found f = Resolve(b.root, b.bits, codes[s]);
    EXPECT_EQ(f.bits, c.lengths[s]) << s;
    EXPECT_EQ(f.levels, c.lengths[s] <= 7 ? 1u : 2u) << s;
    EXPECT_EQ(f.entry->op == OpInvalid, s >= 286) << s;
  }
  FreeDecodeTables(b.root);
}

TEST(DecodeTables, FixedDistanceCodeIsIncompleteWithCodes30And31Invalid) {
  Code c{Lengths(30, 5), 0, DistanceBase, DistanceExtra};
  Build b = BuildCode(c.lengths, 0, DistanceBase, DistanceExtra, 5);
  ASSERT_EQ(b.result, BuildIncomplete);
  ASSERT_EQ(b.bits, 5);
  Shape shape = ExpectWholeChain(c, b.root, b.bits, OnHeap);
  EXPECT_EQ(shape.entries, 33u);
  for (unsigned index : {15u, 31u}) {  // codes 30 (11110) and 31 (11111), bit-reversed
    EXPECT_EQ(b.root[index].op, OpInvalid) << index;
    EXPECT_EQ(b.root[index].bits, 5) << index;
    EXPECT_EQ(b.root[index].value, DistanceBase[29]) << index;
  }
  FreeDecodeTables(b.root);
}

// The chains every fixed block decodes with: built on first use (ctest runs each test in its
// own process, so here) without the heap, into storage they fill exactly, each table right
// behind the one before, header first.
TEST(DecodeTables, FixedChainsFillTheirOwnStorageWithoutTheHeap) {
  size_t before = heap_probe::BytesInUse();
  plat::FailAllocationAfter(1);  // a heap allocation would unwind
  FixedCodeTables fixed{};
  int code = testing_support::RunUnderAbortFrame(walk, [&] { fixed = FixedTables(); });
  plat::FailAllocationAfter(0);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(heap_probe::BytesInUse(), before);

  std::vector<const DecodeEntry*> tables = Chain(fixed.literalRoot);
  ASSERT_EQ(Chain(fixed.distanceRoot).size(), 1u);
  tables.push_back(fixed.distanceRoot);
  const DecodeEntry* storeEnd = fixed.literalRoot - 1 + FixedTableEntries;
  TableEntries inStore{[&](const DecodeEntry* table) -> unsigned {
                         auto it = std::find(tables.begin(), tables.end(), table);
                         if (it == tables.end()) return 0;
                         const DecodeEntry* end = it + 1 == tables.end() ? storeEnd : *(it + 1) - 1;
                         return end > table ? static_cast<unsigned>(end - table) : 0;
                       },
                       0};
  Shape literal = ExpectWholeChain({FixedLiteralLengths(), 257, LengthBase, LengthExtra},
                                   fixed.literalRoot, FixedLiteralLookupBits, inStore);
  EXPECT_EQ(literal.subTables, (std::map<unsigned, int>{{2, 76}, {4, 28}}));
  Shape distance = ExpectWholeChain({Lengths(30, 5), 0, DistanceBase, DistanceExtra},
                                    fixed.distanceRoot, FixedDistanceLookupBits, inStore);
  EXPECT_EQ(literal.entries + distance.entries, FixedTableEntries);
  EXPECT_EQ(fixed.distanceRoot[15].value, DistanceBase[29]);
  EXPECT_EQ(fixed.distanceRoot[31].value, DistanceBase[29]);
}

TEST(DecodeTables, OverSubscribedLengthsAllocateNothingAndLeaveTheRoot) {
  const Lengths cases[] = {{1, 1, 1}, {2, 2, 2, 2, 2}, {1, 2, 2, 3}, {3, 3, 3, 3, 3, 3, 3, 3, 3}};
  for (const Lengths& l : cases) {
    plat::FailAllocationAfter(1);
    Build b{};
    int code = testing_support::RunUnderAbortFrame(walk, [&] { b = BuildCode(l, 0, DistanceBase, DistanceExtra, 6); });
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
  Shape shape = ExpectWholeChain({l, 0, DistanceBase, DistanceExtra}, b.root, 6, OnHeap);
  EXPECT_EQ(shape.subTables, (std::map<unsigned, int>{{64, 1}, {8, 1}}));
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
    ExpectWholeChain({c.lengths, 0, DistanceBase, DistanceExtra}, b.root, b.bits, OnHeap);
    FreeDecodeTables(b.root);
  }
}

// The width rule widens a table only while it is narrower than its limit (the root width, or
// the longest code beneath it): a table at its limit keeps it however few codes of its first
// length it holds, so the root is always the root width and every table holding a link is
// that wide too.
TEST(DecodeTables, WidthRuleWidensATableOnlyBelowItsLimit) {
  struct Case {
    const char* what;
    Lengths lengths;
    uint16_t requested;
    std::map<unsigned, int> subTables;
  };
  const Case cases[] = {
      // One 2-bit code in a 2-bit root: at the limit, not widened to 3 bits.
      {"root at its limit", {2, 3, 3, 3, 3, 3, 3}, 2, {{2, 3}}},
      // The same, incomplete: the vacant 10-bit codes fill the 127 other prefixes.
      {"incomplete root at its limit", {7, 8, 9, 10}, 7, {{8, 127}}},
      // A 2-bit root; under its prefix 11 three 4-bit and two 5-bit codes: the sub-table
      // starts at its limit, 2 bits (a 3-bit one would hide the link to the 5-bit codes).
      {"sub-table at its limit", {1, 2, 4, 4, 4, 5, 5}, 2, {{4, 1}, {2, 1}}},
      // Below the limit: one 1-bit code, then longer ones fill the widened root.
      {"root below its limit", {1, 3, 3, 3, 3}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build b = BuildCode(c.lengths, 0, DistanceBase, DistanceExtra, c.requested);
    ASSERT_LE(b.result, BuildIncomplete);
    ASSERT_EQ(b.bits, c.requested);
    Shape shape = ExpectWholeChain({c.lengths, 0, DistanceBase, DistanceExtra}, b.root, b.bits,
                                   OnHeap);
    EXPECT_EQ(shape.subTables, c.subTables);
    FreeDecodeTables(b.root);
  }
}

// A table that cannot be allocated frees what the build made and says so in its result; the
// builder shows nothing (its caller tells). Nothing stays allocated whichever table fails: the
// fixed literal code's chain (its root and every sub-table) fails table by table until a build
// fires no fault.
TEST(DecodeTables, AllocationFailureFreesTheWholeChainAndReturnsNoMemory) {
  Lengths l = FixedLiteralLengths();
  struct Run {
    int code;
    uint16_t result;
    DecodeEntry* root;
    std::string err;
    long heapKept;
  };
  unsigned fired = testing_support::UntilNoFaultFires(
      testing_support::AllocationFaults(),
      [&](const std::function<void()>& arm) {
        Run r{0, 99, nullptr, "", 0};
        uint16_t bits = 7;
        run.exitStatus = 0;
        testing::internal::CaptureStderr();
        r.heapKept = testing_support::HeapKeptBy([&] {
          arm();
          r.code = testing_support::RunUnderAbortFrame(walk, [&] {
            r.result = BuildDecodeTable(l.data(), 288, 257, LengthBase, LengthExtra, &r.root, &bits);
          });
        });
        r.err = testing::internal::GetCapturedStderr();
        return r;
      },
      [](const testing_support::FaultPass& pass, const Run& r) {
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        if (!pass.fired) {
          EXPECT_EQ(r.result, 0);
          EXPECT_NE(r.root, nullptr);
          FreeDecodeTables(r.root);
          return;
        }
        EXPECT_EQ(r.result, BuildNoMemory);
        EXPECT_EQ(r.root, nullptr);
        if (heap_probe::Exact()) {
          EXPECT_EQ(r.heapKept, 0);
        }
      });
  run.exitStatus = 0;
  EXPECT_EQ(fired, 105u) << "a root and 104 sub-tables";
}

}  // namespace
