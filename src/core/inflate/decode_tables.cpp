// The table builder and its release, the constant tables of Deflate, and the fixed codes'
// chains, built once into static storage.
//
// Format notes. A canonical prefix code (RFC 1951, 3.2.2) is fixed by its code lengths alone:
// codes are handed out in order of length, and within one length in order of symbol, each
// code one more than the last (shifted left when the length grows). Deflate sends codes first
// bit first, so a code is used here bit-reversed: bit 0 of a table index is the first input
// bit. A table of width j then holds a code of length k <= j at every index whose low k bits
// are the reversed code, so a lookup may always index with the full width. Codes longer than
// the root's width continue in sub-tables reached through link entries.
#include "decode_tables.h"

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
DecodeEntry fixedStore[FixedTableEntries];  // the fixed chains (FixedTables); zero until built
}  // namespace

void FreeDecodeTables(DecodeEntry* root) {
  DecodeEntry* table = root;
  while (table != nullptr) {
    DecodeEntry* header = table - 1;
    table = header->link;
    plat::LocalFree(header);
  }
}

uint16_t BuildDecodeTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                          const uint16_t* bases, const uint16_t* extras, DecodeEntry** root,
                          uint16_t* lookupBits, DecodeEntry** store) {
  // How many symbols have each length: the canonical code follows from these counts alone.
  unsigned lengthCount[MaxCodeLength + 1] = {};
  for (unsigned s = 0; s < count; ++s) ++lengthCount[lengths[s]];

  // Every length 0: a code without any symbol, which a block may send for an unused
  // distance code. It needs no table.
  if (lengthCount[0] == count) {
    *root = nullptr;
    *lookupBits = 0;
    return BuildComplete;
  }

  // The root table is as wide as asked, but never narrower than the shortest code (every root
  // entry then holds a code or a link) nor wider than the longest (no wasted doubling).
  unsigned shortest = 1;
  while (lengthCount[shortest] == 0) ++shortest;
  unsigned longest = MaxCodeLength;
  while (lengthCount[longest] == 0) --longest;
  int rootBits = *lookupBits;
  if (rootBits < static_cast<int>(shortest)) rootBits = static_cast<int>(shortest);
  if (rootBits > static_cast<int>(longest)) rootBits = static_cast<int>(longest);
  *lookupBits = static_cast<uint16_t>(rootBits);

  // The code space: over-subscribed lengths are refused before anything is allocated; the
  // vacant codes of the longest length join its count so that the enumeration runs over a
  // complete code whose last `vacant` codes have no symbol.
  int vacant = 1 << shortest;
  for (unsigned k = shortest; k < longest; ++k, vacant <<= 1)
    if ((vacant -= static_cast<int>(lengthCount[k])) < 0) return BuildOverSubscribed;
  if ((vacant -= static_cast<int>(lengthCount[longest])) < 0) return BuildOverSubscribed;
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

  // Each code in turn, shortest first. code is the current code bit-reversed; resolved is the
  // number of code bits taken by the tables above the current one (-rootBits before the root
  // exists).
  DecodeEntry* levelTable[MaxCodeLength];  // the open table of each level
  unsigned levelPattern[MaxCodeLength];    // low `resolved` bits of the codes beneath it
  DecodeEntry* first = nullptr;            // the chain's root
  DecodeEntry** chainEnd = &first;         // where the next table is hung
  DecodeEntry* table = nullptr;            // the current (most recently opened) table
  unsigned tableSize = 0;
  unsigned code = 0;
  int level = -1;
  int resolved = -rootBits;
  unsigned next = 0;                       // next symbol of the sorted list
  DecodeEntry entry = {0, 0, 0, nullptr};  // kept from code to code: a vacant code keeps value
  levelPattern[0] = 0;

  for (unsigned k = shortest; k <= longest; ++k) {
    unsigned left = lengthCount[k];
    while (left-- != 0) {
      // A code longer than the open tables reach opens sub-tables until it fits: each level
      // below the root is rootBits wide in its parent; its own width follows the width rule.
      while (static_cast<int>(k) > resolved + rootBits) {
        ++level;
        resolved += rootBits;
        unsigned limit = static_cast<unsigned>(static_cast<int>(longest) - resolved);
        if (limit > static_cast<unsigned>(rootBits)) limit = static_cast<unsigned>(rootBits);
        unsigned width = k - static_cast<unsigned>(resolved);
        unsigned spare = 1u << width;
        if (spare > left + 1) {
          // Too few codes of length k for a table this wide: widen it while the longer codes
          // would fill the patterns it leaves free.
          spare -= left + 1;
          unsigned longer = k;
          while (width < limit && ++width < limit) {  // a table at its limit stays as it is
            spare <<= 1;
            if (spare <= lengthCount[++longer]) break;
            spare -= lengthCount[longer];
          }
        }
        tableSize = 1u << width;

        DecodeEntry* block;
        if (store != nullptr) {
          block = *store;
          *store += tableSize + 1;
        } else {
          block = static_cast<DecodeEntry*>(
              plat::LocalAlloc(plat::LMEM_ZEROINIT, (tableSize + 1) * sizeof(DecodeEntry)));
          if (block == nullptr) {
            FreeDecodeTables(first);
            return BuildNoMemory;
          }
        }
        table = block + 1;
        *chainEnd = table;
        chainEnd = &block->link;
        levelTable[level] = table;

        if (level > 0) {
          levelPattern[level] = code;
          entry.op = static_cast<uint8_t>(OpLiteral + width);
          entry.bits = static_cast<uint8_t>(rootBits);
          entry.value = 0;
          entry.link = table;
          levelTable[level - 1][code >> (resolved - rootBits)] = entry;
        }
      }

      // The code's entry: a literal or end of block stands for itself, a length or distance
      // symbol carries its base and extra bits; a vacant code is marked invalid.
      entry.bits = static_cast<uint8_t>(static_cast<int>(k) - resolved);
      if (next >= listed) {
        entry.op = OpInvalid;  // value and link stay those of the entry made just before
      } else {
        uint16_t s = sorted[next++];
        entry.link = nullptr;
        if (s < simpleCount) {
          entry.op = s < 256 ? OpLiteral : OpEndOfBlock;
          entry.value = s;
        } else {
          entry.op = static_cast<uint8_t>(extras[s - simpleCount] & 0xFF);
          entry.value = bases[s - simpleCount];
        }
      }

      // A lookup indexes with the table's full width, so the entry goes to every index whose
      // low k - resolved bits are the code's.
      unsigned step = 1u << (k - static_cast<unsigned>(resolved));
      for (unsigned index = code >> resolved; index < tableSize; index += step) table[index] = entry;

      // The next code of the canonical order, counted up in reversed bit order (add one at the
      // code's first bit, carrying toward bit 0).
      unsigned bit = 1u << (k - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;

      // Tables whose whole pattern the code has run through are complete: the enumeration goes
      // back to the level whose pattern the next code still shares.
      while ((code & ((1u << resolved) - 1)) != levelPattern[level]) {
        --level;
        resolved -= rootBits;
      }
    }
  }

  *root = first;
  // A single code of length 1 leaves half the space vacant, yet RFC 1951 allows it (one
  // distance code): it counts as complete.
  return (vacant > 0 && longest != 1) ? BuildIncomplete : BuildComplete;
}

// Format notes: the fixed code of RFC 1951, 3.2.6 — literal/length symbols 0-143 have 8 bits,
// 144-255 9, 256-279 7, 280-287 8; distance codes all 5 bits, of which 30 and 31 never occur
// (the code is incomplete by design: result 1, accepted). The lengths are constant, so the
// chains always take exactly FixedTableEntries: the literal/length chain first, then the
// distance root; neither build can fail. The chains are there once the literal/length root's
// header links to its first sub-table.
FixedCodeTables FixedTables() {
  if (fixedStore[0].link == nullptr) {
    uint16_t lengths[MaxCodeSymbols + 30];  // literal/length lengths, then distance lengths
    for (unsigned s = 0; s < MaxCodeSymbols + 30; ++s)
      lengths[s] = static_cast<uint16_t>(8 + (s >= 144) - 2 * (s >= 256) + (s >= 280) -
                                         3 * (s >= MaxCodeSymbols));
    DecodeEntry* root;  // both roots lie at fixed places in the store
    DecodeEntry* store = fixedStore;
    uint16_t bits = FixedLiteralLookupBits;
    BuildDecodeTable(lengths, MaxCodeSymbols, 257, LengthBase, LengthExtra, &root, &bits, &store);
    bits = FixedDistanceLookupBits;
    BuildDecodeTable(lengths + MaxCodeSymbols, 30, 0, DistanceBase, DistanceExtra, &root, &bits, &store);
  }
  return {fixedStore + 1, fixedStore + FixedTableEntries - 32};
}
