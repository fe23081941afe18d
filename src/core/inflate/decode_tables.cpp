// The table builder, the constant tables of Deflate, and the fixed codes' tables, built once
// into static storage.
//
// Format notes. A canonical prefix code (RFC 1951, 3.2.2) is fixed by its code lengths alone:
// codes are handed out in order of length, and within one length in order of symbol, each
// code one more than the last (shifted left when the length grows). Deflate sends codes first
// bit first, so a code is used here bit-reversed: bit 0 of a table index is the first input
// bit. A table of width j then holds a code of length k <= j at every index whose low k bits
// are the reversed code, so a lookup may always index with the full width. Codes longer than
// the root's width continue in sub-tables reached through link entries.
#include "decode_tables.h"

#include <string.h>

#include "../../platform/platform.h"

alignas(2) const uint16_t BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F,
                                         0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF,
                                         0x3FFF, 0x7FFF, 0xFFFF};

alignas(2) const uint16_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                 11, 4, 12, 3, 13, 2, 14, 1, 15};

alignas(2) const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,   10,  11,  13,  15,  17,  19,  23, 27, 31,
                                            35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
alignas(2) const uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,
                                             3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

alignas(2) const uint16_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                              33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
alignas(2) const uint16_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

namespace {
DecodeEntry fixedStore[FixedTableEntries];  // the fixed tables (FixedTables)
bool fixedBuilt;                            // set once both are in fixedStore

// The entry of symbol s, whose code has `bits` bits at its table's level.
DecodeEntry SymbolEntry(unsigned s, unsigned bits, uint16_t simpleCount, const uint16_t* bases,
                        const uint16_t* extras) {
  if (s < simpleCount) return s < 256 ? EntryLiteral | s << 16 | bits : EntryExceptional | EntryEndOfBlock | bits;
  unsigned extra = extras[s - simpleCount];
  if (extra > 13) return EntryInvalid | bits;
  return static_cast<uint32_t>(bases[s - simpleCount]) << 16 | bits << 8 | (bits + extra);
}
}  // namespace

uint16_t BuildDecodeTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                          const uint16_t* bases, const uint16_t* extras, DecodeEntry* table,
                          unsigned capacity, uint16_t* lookupBits) {
  // How many symbols have each length: the canonical code follows from these counts alone.
  unsigned lengthCount[MaxCodeLength + 1] = {};
  for (unsigned s = 0; s < count; ++s) ++lengthCount[lengths[s]];

  // Every length 0: a code without any symbol, which a block may send for an unused
  // distance code. Its one entry is invalid: a lookup in it is damaged data.
  if (lengthCount[0] == count) {
    table[0] = EntryInvalid;
    *lookupBits = 0;
    return BuildComplete;
  }

  // The root is as wide as asked, but never wider than the longest code (no wasted doubling).
  unsigned shortest = 1;
  while (lengthCount[shortest] == 0) ++shortest;
  unsigned longest = MaxCodeLength;
  while (lengthCount[longest] == 0) --longest;
  const unsigned rootBits = *lookupBits < longest ? *lookupBits : longest;
  *lookupBits = static_cast<uint16_t>(rootBits);

  // The code space: over-subscribed lengths are refused before anything is written; the
  // vacant codes of the longest length join its count so that the enumeration runs over a
  // complete code whose last `vacant` codes have no symbol. An incomplete code is built only
  // where it fits the root: its sub-tables would be bounded by nothing.
  int vacant = 1 << shortest;
  for (unsigned k = shortest; k < longest; ++k, vacant <<= 1)
    if ((vacant -= static_cast<int>(lengthCount[k])) < 0) return BuildOverSubscribed;
  if ((vacant -= static_cast<int>(lengthCount[longest])) < 0) return BuildOverSubscribed;
  if (vacant > 0 && longest > rootBits) return BuildIncomplete;
  lengthCount[longest] += static_cast<unsigned>(vacant);

  // The symbols in canonical order, by length, then by symbol number: the order in which the
  // enumeration below hands out their codes.
  unsigned offset[MaxCodeLength + 2];
  offset[1] = 0;
  for (unsigned k = 1; k <= MaxCodeLength; ++k) offset[k + 1] = offset[k] + lengthCount[k];
  uint16_t sorted[MaxCodeSymbols];
  for (unsigned s = 0; s < count; ++s)
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  const unsigned listed = count - lengthCount[0];

  // Each code in turn, shortest first; code is the current code bit-reversed. The root is
  // filled by doubling: while the codes of length k are handed out, only its first 2^k entries
  // are written (one per code); before the next length it is copied behind itself, so that
  // every code stands at every index whose low bits are its own, and the indices that begin
  // longer codes hold copies that their own codes (or pointers) overwrite. Codes longer than
  // the root share a sub-table per root prefix; canonical order hands out all the codes of one
  // prefix one after the other, so the open sub-table is always the current prefix's.
  const unsigned rootSize = 1u << rootBits;
  unsigned filled = shortest < rootBits ? shortest : rootBits;  // the root's first 2^filled are being written
  unsigned code = 0;
  unsigned next = 0;             // next symbol of the sorted list
  unsigned freeEntry = rootSize; // where the next sub-table goes
  unsigned prefix = rootSize;    // root prefix of the open sub-table (none yet)
  DecodeEntry* sub = nullptr;    // the open sub-table
  unsigned subSize = 0;
  DecodeEntry entry = 0;
  for (unsigned k = shortest; k <= longest; ++k) {
    for (; filled < k && filled < rootBits; ++filled)
      memcpy(table + (1u << filled), table, (sizeof *table) << filled);
    unsigned left = lengthCount[k];
    while (left-- != 0) {
      DecodeEntry* into = table;
      unsigned size = 1u << k, level = k;
      if (k > rootBits) {
        if ((code & (rootSize - 1)) != prefix) {
          // The first code of a new prefix: its sub-table is as wide as the codes from here on
          // need to fill it (this one and the rest of length k, then the longer ones).
          prefix = code & (rootSize - 1);
          unsigned width = k - rootBits;
          unsigned used = left + 1;
          while (used < (1u << width)) {
            ++width;
            used = (used << 1) + lengthCount[rootBits + width];
          }
          subSize = 1u << width;
          if (freeEntry + subSize > capacity) return BuildOverSubscribed;
          sub = table + freeEntry;
          table[prefix] = freeEntry << 16 | EntryExceptional | EntrySubTable | width << 8 | rootBits;
          freeEntry += subSize;
        }
        into = sub;
        size = subSize;
        level = k - rootBits;
      }

      // The code's entry. A vacant code is invalid, with the value and bits of the code before
      // it (the last real one: vacant codes have its length), so that the code-length reader,
      // which takes every entry as a symbol, reads the single code of a one-code code from
      // either bit value. A lookup indexes with the table's full width, so the entry goes to
      // every index whose low `level` bits are the code's.
      entry = next < listed ? SymbolEntry(sorted[next++], level, simpleCount, bases, extras)
                            : EntryInvalid | (entry & 0x7FFF0FFFu);
      for (unsigned index = code >> (k - level); index < size; index += 1u << level) into[index] = entry;

      // The next code of the canonical order, counted up in reversed bit order (add one at the
      // code's first bit, carrying toward bit 0).
      unsigned bit = 1u << (k - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;
    }
  }

  for (; filled < rootBits; ++filled) memcpy(table + (1u << filled), table, (sizeof *table) << filled);

  // A single code of length 1 leaves half the space vacant, yet RFC 1951 allows it (one
  // distance code): it counts as complete.
  return (vacant > 0 && longest != 1) ? BuildIncomplete : BuildComplete;
}

// Format notes: the fixed code of RFC 1951, 3.2.6 — literal/length symbols 0-143 have 8 bits,
// 144-255 9, 256-279 7, 280-287 8; distance codes all 5 bits, of which 30 and 31 never occur
// (the code is incomplete by design: result 1, accepted). Both tables are exactly as wide as
// their longest code, so neither has sub-tables and neither build can fail.
FixedCodeTables FixedTables() {
  const unsigned literalEntries = 1u << FixedLiteralLookupBits;
  if (!fixedBuilt) {
    uint16_t lengths[MaxCodeSymbols + 30];  // literal/length lengths, then distance lengths
    for (unsigned s = 0; s < MaxCodeSymbols + 30; ++s)
      lengths[s] = static_cast<uint16_t>(8 + (s >= 144) - 2 * (s >= 256) + (s >= 280) -
                                         3 * (s >= MaxCodeSymbols));
    uint16_t bits = FixedDistanceLookupBits;
    BuildDecodeTable(lengths + MaxCodeSymbols, 30, 0, DistanceBase, DistanceExtra,
                     fixedStore + literalEntries, 1u << FixedDistanceLookupBits, &bits);
    bits = FixedLiteralLookupBits;
    BuildDecodeTable(lengths, MaxCodeSymbols, 257, LengthBase, LengthExtra, fixedStore, literalEntries, &bits);
    fixedBuilt = true;
  }
  return {fixedStore, fixedStore + literalEntries};
}
