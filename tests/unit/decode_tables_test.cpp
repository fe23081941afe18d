// The table builder: the tables it makes (every entry of the root and of every sub-table), its results,
// the widths, its capacity bound, and the fixed codes' static tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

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
  DecodeEntry entry;
  unsigned bits;    // code bits of every level
  unsigned levels;  // tables visited
};

unsigned Mask(unsigned n) { return (1u << n) - 1; }

// Code bits of an entry that is no pointer: literals, the end of block and invalid codes drop
// their code bits only, lengths and distances their code bits and extra bits.
unsigned CodeBitsOf(DecodeEntry e) {
  return (e & (EntryLiteral | EntryExceptional)) ? EntryDropBits(e) : EntryCodeBits(e);
}

// Looks a bit-reversed code up the way the decoder does: full width at every level.
Found Resolve(const DecodeEntry* table, unsigned rootBits, uint32_t code) {
  DecodeEntry e = table[code & Mask(rootBits)];
  if ((e & (EntryExceptional | EntrySubTable)) == (EntryExceptional | EntrySubTable)) {
    EXPECT_EQ(EntryDropBits(e), rootBits);
    e = table[EntryValue(e) + ((code >> rootBits) & Mask(EntryCodeBits(e)))];
    return {e, rootBits + CodeBitsOf(e), 2};
  }
  return {e, CodeBitsOf(e), 1};
}

constexpr DecodeEntry Untouched = 0x5A5A5A5Au;  // what a table holds until the builder writes it

struct Build {
  uint16_t result;
  std::vector<DecodeEntry> table;
  uint16_t bits;
};

Build BuildCode(const Lengths& lengths, uint16_t simpleCount, const uint16_t* bases,
                const uint16_t* extras, uint16_t requested, unsigned capacity = LiteralTableEntries) {
  Build b{0, std::vector<DecodeEntry>(capacity, Untouched), requested};
  b.result = BuildDecodeTable(lengths.data(), static_cast<uint16_t>(lengths.size()), simpleCount,
                              bases, extras, b.table.data(), capacity, &b.bits);
  return b;
}

struct Code {
  Lengths lengths;
  uint16_t simpleCount;
  const uint16_t* bases;
  const uint16_t* extras;
};

struct Shape {
  std::map<unsigned, int> subTables;  // sub-tables by number of entries
  unsigned entries = 0;               // the root and every sub-table
};

// The entry symbol s must have with `bits` code bits at its level. A vacant code (s beyond the
// code's symbols) is invalid with the value and bits of the last real code, which has its length.
DecodeEntry Expected(const Code& c, size_t s, unsigned bits) {
  if (s >= c.lengths.size()) {
    size_t last = 0;
    for (size_t t = 0; t < c.lengths.size(); ++t)
      if (c.lengths[t] != 0 && c.lengths[t] >= c.lengths[last]) last = t;
    return EntryInvalid | (Expected(c, last, bits) & 0x7FFF0FFFu);
  }
  if (s < c.simpleCount)
    return s < 256 ? EntryLiteral | static_cast<uint32_t>(s) << 16 | bits : EntryExceptional | EntryEndOfBlock | bits;
  unsigned extra = c.extras[s - c.simpleCount];
  if (extra == 99) return EntryInvalid | bits;
  return static_cast<uint32_t>(c.bases[s - c.simpleCount]) << 16 | bits << 8 | (bits + extra);
}

// Checks every entry of a table against the canonical code, whose vacant codes (an incomplete
// code's) come last among the longest codes. A root index stands for its rootBits input bits:
// its entry must be the symbol whose code those bits begin with, or, where only longer codes
// begin with them, a pointer (dropping rootBits) to a sub-table whose every index is checked
// the same way behind the root's bits. The sub-tables must lie one behind the other right
// after the root, each linked once, all within the capacity.
void CheckWholeTable(const Code& c, const DecodeEntry* table, unsigned rootBits, unsigned capacity, Shape& shape) {
  Lengths all = c.lengths;
  unsigned longest = *std::max_element(all.begin(), all.end());
  uint64_t space = 0;
  for (uint16_t l : all)
    if (l != 0) space += uint64_t{1} << (longest - l);
  if (longest > 1)
    for (uint64_t v = space; v < (uint64_t{1} << longest); ++v) all.push_back(longest);
  std::vector<uint32_t> codes = ReversedCodes(all);

  // The symbol whose code the low `depth` bits of `bits` begin with, or all.size().
  auto symbolAt = [&](uint32_t bits, unsigned depth, bool& longer) {
    size_t symbol = all.size();
    longer = false;
    for (size_t s = 0; s < all.size(); ++s) {
      unsigned l = all[s];
      if (l == 0) continue;
      if (l <= depth && (bits & Mask(l)) == codes[s]) symbol = s;
      if (l > depth && (codes[s] & Mask(depth)) == (bits & Mask(depth))) longer = true;
    }
    return symbol;
  };

  shape.entries = 1u << rootBits;
  std::map<unsigned, unsigned> placed;  // sub-tables by offset: their sizes
  for (uint32_t index = 0; index < (1u << rootBits); ++index) {
    std::string where = "root index " + std::to_string(index);
    const DecodeEntry e = table[index];
    bool longer;
    size_t symbol = symbolAt(index, rootBits, longer);
    if (symbol < all.size()) {
      EXPECT_EQ(e, Expected(c, symbol, all[symbol])) << where;
      continue;
    }
    ASSERT_TRUE(longer) << where << ": no code begins with these bits";
    ASSERT_EQ(e & 0xFFFF & ~0x0F00u, EntryExceptional | EntrySubTable | rootBits) << where << ": a pointer expected";
    unsigned width = EntryCodeBits(e);
    ASSERT_TRUE(placed.emplace(EntryValue(e), 1u << width).second) << where << ": linked twice";
    shape.entries += 1u << width;
    ++shape.subTables[1u << width];
    for (uint32_t sub = 0; sub < (1u << width); ++sub) {
      uint32_t bits = index | sub << rootBits;
      size_t s = symbolAt(bits, rootBits + width, longer);
      ASSERT_LT(s, all.size()) << where << " sub-index " << sub << ": too narrow a sub-table";
      EXPECT_EQ(table[EntryValue(e) + sub], Expected(c, s, all[s] - rootBits)) << where << " sub-index " << sub;
    }
  }
  unsigned next = 1u << rootBits;  // the sub-tables lie one behind the other after the root
  for (auto [offset, size] : placed) {
    EXPECT_EQ(offset, next) << "sub-tables overlap or leave a gap";
    next = offset + size;
  }
  EXPECT_LE(next, capacity);
}

Shape ExpectWholeTable(const Code& c, const DecodeEntry* table, unsigned rootBits, unsigned capacity) {
  Shape shape;
  CheckWholeTable(c, table, rootBits, capacity, shape);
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

TEST(DecodeTables, EveryLengthZeroGivesOneInvalidEntry) {
  Lengths none(30, 0);
  Build b = BuildCode(none, 0, DistanceBase, DistanceExtra, 8, DistanceTableEntries);
  EXPECT_EQ(b.result, BuildComplete);
  EXPECT_EQ(b.bits, 0);
  EXPECT_EQ(b.table[0], EntryInvalid);  // found by every lookup with the mask of 0 bits
  EXPECT_EQ(b.table[1], Untouched);
}

TEST(DecodeTables, SingleCodeOfLengthOneIsCompleteWithAnInvalidTwin) {
  Lengths l(30, 0);
  l[7] = 1;
  Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 8, DistanceTableEntries);
  ASSERT_EQ(b.result, BuildComplete);
  EXPECT_EQ(b.bits, 1);
  EXPECT_EQ(b.table[0], static_cast<uint32_t>(DistanceBase[7]) << 16 | 1u << 8 | (1u + DistanceExtra[7]));
  // The twin is invalid to the decoder; the code-length reader takes it as the one code.
  EXPECT_EQ(b.table[1], b.table[0] | EntryInvalid);
  EXPECT_EQ(b.table[2], Untouched);
}

// The fixed literal/length code: at its own width (9 bits) a root alone; behind a root of 7
// bits, a sub-table for each prefix of its 8- and 9-bit codes, each just as wide as they need.
// Every entry is checked, and every symbol looked up as the decoder does.
TEST(DecodeTables, FixedLiteralCodeAtNineAndSevenBits) {
  Code c{FixedLiteralLengths(), 257, LengthBase, LengthExtra};
  std::vector<uint32_t> codes = ReversedCodes(c.lengths);
  struct Case {
    uint16_t requested;
    std::map<unsigned, int> subTables;
    unsigned entries;
  };
  for (const Case& k : {Case{9, {}, 512}, Case{7, {{2, 76}, {4, 28}}, 128 + 152 + 112}, Case{11, {}, 512}}) {
    SCOPED_TRACE(k.requested);
    Build b = BuildCode(c.lengths, c.simpleCount, c.bases, c.extras, k.requested);
    ASSERT_EQ(b.result, BuildComplete);
    ASSERT_EQ(b.bits, std::min<uint16_t>(k.requested, 9));
    Shape shape = ExpectWholeTable(c, b.table.data(), b.bits, LiteralTableEntries);
    EXPECT_EQ(shape.subTables, k.subTables);
    EXPECT_EQ(shape.entries, k.entries);
    EXPECT_EQ(b.table[k.entries], Untouched);
    for (unsigned s = 0; s < 288; ++s) {
      Found f = Resolve(b.table.data(), b.bits, codes[s]);
      EXPECT_EQ(f.bits, c.lengths[s]) << s;
      EXPECT_EQ(f.levels, c.lengths[s] <= b.bits ? 1u : 2u) << s;
      EXPECT_EQ((f.entry & 0xE000) == EntryInvalid, s >= 286) << s;
      if (s < 256) {
        EXPECT_EQ(f.entry, EntryLiteral | s << 16 | CodeBitsOf(f.entry)) << s;
      }
    }
  }
}

TEST(DecodeTables, FixedDistanceCodeIsIncompleteWithCodes30And31Invalid) {
  Code c{Lengths(30, 5), 0, DistanceBase, DistanceExtra};
  Build b = BuildCode(c.lengths, 0, DistanceBase, DistanceExtra, 8, DistanceTableEntries);
  ASSERT_EQ(b.result, BuildIncomplete);
  ASSERT_EQ(b.bits, 5);
  Shape shape = ExpectWholeTable(c, b.table.data(), b.bits, DistanceTableEntries);
  EXPECT_EQ(shape.entries, 32u);
  for (unsigned index : {15u, 31u}) {  // 11110, 11111 reversed: invalid, with code 29's value
    EXPECT_EQ(b.table[index], EntryInvalid | Expected(c, 29, 5)) << index;
    EXPECT_EQ(EntryValue(b.table[index]), DistanceBase[29]) << index;
  }
}

// The tables every fixed block decodes with: built on first use (ctest runs each test in its
// own process, so here) without the heap, into their static storage, which they fill exactly.
TEST(DecodeTables, FixedTablesFillTheirOwnStorageWithoutTheHeap) {
  size_t before = heap_probe::BytesInUse();
  plat::FailAllocationAfter(1);  // a heap allocation would unwind
  FixedCodeTables fixed{};
  int code = testing_support::RunUnderAbortFrame(walk, [&] { fixed = FixedTables(); });
  plat::FailAllocationAfter(0);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(heap_probe::BytesInUse(), before);
  EXPECT_EQ(fixed.distanceRoot, fixed.literalRoot + (1u << FixedLiteralLookupBits));

  Shape literal = ExpectWholeTable({FixedLiteralLengths(), 257, LengthBase, LengthExtra},
                                   fixed.literalRoot, FixedLiteralLookupBits, 1u << FixedLiteralLookupBits);
  Shape distance = ExpectWholeTable({Lengths(30, 5), 0, DistanceBase, DistanceExtra},
                                    fixed.distanceRoot, FixedDistanceLookupBits, 1u << FixedDistanceLookupBits);
  EXPECT_EQ(literal.entries + distance.entries, FixedTableEntries);
  EXPECT_EQ(FixedTables().literalRoot, fixed.literalRoot) << "built once";
}

TEST(DecodeTables, OverSubscribedLengthsWriteNothing) {
  const Lengths cases[] = {{1, 1, 1}, {2, 2, 2, 2, 2}, {1, 2, 2, 3}, {3, 3, 3, 3, 3, 3, 3, 3, 3}};
  for (const Lengths& l : cases) {
    Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 8, DistanceTableEntries);
    EXPECT_EQ(b.result, BuildOverSubscribed) << l.size();
    EXPECT_EQ(std::count(b.table.begin(), b.table.end(), Untouched), DistanceTableEntries) << "table written";
    EXPECT_EQ(b.bits, *std::max_element(l.begin(), l.end())) << "the clamped width";
  }
}

// An incomplete code is built where it fits the root, its vacant codes invalid; one that would
// need sub-tables is not built at all (the block decoder refuses incomplete codes either way,
// and the sub-tables of one would be bounded by nothing).
TEST(DecodeTables, IncompleteCodesMarkEveryVacantCodeInvalidOrAreNotBuilt) {
  // Two codes of length 2 and one of 3: 3/8 of the code space is vacant.
  Lengths l = {2, 0, 2, 3};
  Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 8, DistanceTableEntries);
  ASSERT_EQ(b.result, BuildIncomplete);
  ASSERT_EQ(b.bits, 3);
  std::vector<uint32_t> codes = ReversedCodes(l);
  std::set<unsigned> used;
  for (unsigned s : {0u, 2u, 3u})
    for (unsigned i = 0; i < 8; ++i)
      if ((i & Mask(l[s])) == codes[s]) used.insert(i);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ((b.table[i] & EntryExceptional) != 0, used.count(i) == 0) << i;
  ExpectWholeTable({l, 0, DistanceBase, DistanceExtra}, b.table.data(), b.bits, DistanceTableEntries);

  for (const Lengths& deep : {Lengths{7, 8, 9, 10}, Lengths{15}, Lengths{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}) {
    Build d = BuildCode(deep, 0, DistanceBase, DistanceExtra, 8, DistanceTableEntries);
    EXPECT_EQ(d.result, BuildIncomplete) << deep.size();
    EXPECT_EQ(std::count(d.table.begin(), d.table.end(), Untouched), DistanceTableEntries) << deep.size();
  }
}

// Codes of 1 to 15 bits behind a root of 8: the codes of 9 bits and more share the all-ones
// prefix and one sub-table of 7 bits; a capacity one entry short of it refuses the code.
TEST(DecodeTables, LongCodesShareTheSubTableOfTheirPrefixWithinTheCapacity) {
  Lengths l;
  for (uint16_t k = 1; k <= 15; ++k) l.push_back(k);
  l.push_back(15);
  Build b = BuildCode(l, 0, DistanceBase, DistanceExtra, 8, DistanceTableEntries);
  ASSERT_EQ(b.result, BuildComplete);
  ASSERT_EQ(b.bits, 8);
  std::vector<uint32_t> codes = ReversedCodes(l);
  for (unsigned s = 0; s < 16; ++s) {
    Found f = Resolve(b.table.data(), 8, codes[s]);
    EXPECT_EQ(f.bits, l[s]) << s;
    EXPECT_EQ(EntryValue(f.entry), DistanceBase[s]) << s;
    EXPECT_EQ(f.levels, l[s] <= 8 ? 1u : 2u) << s;
  }
  EXPECT_EQ(b.table[255], EntryExceptional | EntrySubTable | 7u << 8 | 8u | 256u << 16);
  Shape shape = ExpectWholeTable({l, 0, DistanceBase, DistanceExtra}, b.table.data(), 8, DistanceTableEntries);
  EXPECT_EQ(shape.subTables, (std::map<unsigned, int>{{128, 1}}));

  EXPECT_EQ(BuildCode(l, 0, DistanceBase, DistanceExtra, 8, 256 + 127).result, BuildOverSubscribed);
  EXPECT_EQ(BuildCode(l, 0, DistanceBase, DistanceExtra, 8, 256 + 128).result, BuildComplete);
}

TEST(DecodeTables, RequestedWidthIsNarrowedToTheLongestCode) {
  struct Case {
    Lengths lengths;
    uint16_t requested, used;
  };
  Lengths fourAndFive(8, 4);
  fourAndFive.resize(24, 5);  // 8/16 + 16/32: complete
  const Case cases[] = {
      {fourAndFive, 9, 5},
      {{1, 2, 3, 3}, 8, 3},
      {Lengths(16, 4), 3, 3},  // every root entry a pointer
      {fourAndFive, 1, 1},
  };
  for (const Case& c : cases) {
    Build b = BuildCode(c.lengths, 0, DistanceBase, DistanceExtra, c.requested, DistanceTableEntries);
    EXPECT_EQ(b.bits, c.used) << c.requested;
    EXPECT_LE(b.result, BuildIncomplete);
    std::vector<uint32_t> codes = ReversedCodes(c.lengths);
    for (size_t s = 0; s < c.lengths.size(); ++s) {
      Found f = Resolve(b.table.data(), b.bits, codes[s]);
      EXPECT_EQ(f.bits, c.lengths[s]) << c.requested << " symbol " << s;
      EXPECT_EQ(EntryValue(f.entry), DistanceBase[s]) << c.requested << " symbol " << s;
    }
    ExpectWholeTable({c.lengths, 0, DistanceBase, DistanceExtra}, b.table.data(), b.bits, DistanceTableEntries);
  }
}

// A sub-table is as wide as the codes of its prefix need and no wider: its first code's
// remaining bits, widened while the codes from there on leave part of it unfilled.
TEST(DecodeTables, SubTablesAreAsWideAsTheirPrefixsCodesNeed) {
  struct Case {
    const char* what;
    Lengths lengths;
    uint16_t requested;
    std::map<unsigned, int> subTables;
  };
  const Case cases[] = {
      {"one bit behind the root", {2, 3, 3, 3, 3, 3, 3}, 2, {{2, 3}}},
      // Under the prefix 11 three 4-bit and two 5-bit codes: 3 bits hold them all.
      {"widened for the longer codes", {1, 2, 4, 4, 4, 5, 5}, 2, {{8, 1}}},
      {"a 1-bit code then 3-bit ones", {1, 3, 3, 3, 3}, 2, {{2, 2}}},
      {"three 10-bit and two 11-bit codes under one prefix", {1, 2, 3, 4, 5, 6, 7, 8, 10, 10, 10, 11, 11}, 8, {{8, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build b = BuildCode(c.lengths, 0, DistanceBase, DistanceExtra, c.requested, DistanceTableEntries);
    ASSERT_EQ(b.result, BuildComplete);
    ASSERT_EQ(b.bits, c.requested);
    Shape shape = ExpectWholeTable({c.lengths, 0, DistanceBase, DistanceExtra}, b.table.data(), b.bits,
                                   DistanceTableEntries);
    EXPECT_EQ(shape.subTables, c.subTables);
  }
}

// Complete codes of 286 literal/length and 30 distance symbols of random shapes up to 15 bits,
// made by splitting random leaves of a code tree (deep ones preferred, for many long codes under
// many prefixes): each fits its capacity and decodes every symbol.
TEST(DecodeTables, RandomCompleteCodesFitTheCapacities) {
  std::mt19937 random(22);
  for (int trial = 0; trial < 40; ++trial) {
    const bool literal = trial % 2 == 0;
    const unsigned symbols = literal ? 286 : 30;
    Lengths l = {1, 1};
    while (l.size() < symbols) {
      size_t pick = random() % l.size();
      if (random() % 4 != 0)  // prefer the deepest of a few tries
        for (int t = 0; t < 3; ++t) {
          size_t other = random() % l.size();
          if (l[other] > l[pick] && l[other] < 15) pick = other;
        }
      if (l[pick] >= 15) continue;
      ++l[pick];
      l.push_back(l[pick]);
    }
    std::shuffle(l.begin(), l.end(), random);
    SCOPED_TRACE(trial);
    const Code c{l, static_cast<uint16_t>(literal ? 257 : 0), literal ? LengthBase : DistanceBase,
                 literal ? LengthExtra : DistanceExtra};
    const unsigned capacity = literal ? LiteralTableEntries : DistanceTableEntries;
    Build b = BuildCode(l, c.simpleCount, c.bases, c.extras, literal ? LiteralLookupBits : DistanceLookupBits, capacity);
    ASSERT_EQ(b.result, BuildComplete);
    ExpectWholeTable(c, b.table.data(), b.bits, capacity);
    std::vector<uint32_t> codes = ReversedCodes(l);
    for (unsigned s = 0; s < symbols; ++s) EXPECT_EQ(Resolve(b.table.data(), b.bits, codes[s]).bits, l[s]) << s;
  }
}

}  // namespace
