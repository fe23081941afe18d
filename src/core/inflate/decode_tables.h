// Huffman decode tables: a canonical prefix code of RFC 1951, given as code lengths, becomes
// one flat table of 32-bit entries that decodes it in one or two lookups; and the constant
// tables of Deflate (length and distance bases and extra bits, the code-length order, masks).
//
// A table is a root of 2^rootBits entries indexed by the next rootBits input bits (the first
// input bit is bit 0 of the index), followed by the sub-tables of the codes longer than the
// root: a root entry for such a prefix points at its sub-table (an offset from the table's
// start) and names its width; a sub-table is indexed by the input bits behind the root's.
// Codes reach at most one sub-table deep. An entry carries everything its symbol needs:
//
//   bits  0-7   bits to drop for this entry: its code bits at this level, plus the extra bits
//               of a length or distance symbol (a sub-table pointer: the root's width)
//   bits  8-11  its code bits at this level, where the extra bits begin (a pointer: the
//               sub-table's width)
//   bit  13     end of block            } with bit 15; bit 15 alone: an invalid code (a
//                                       } vacant one keeps the value of the code before it)
//   bit  14     sub-table pointer       }
//   bit  15     exceptional: a pointer, the end of the block or an invalid code
//   bits 16-30  value: the literal (or code-length symbol), the length or distance base, or
//               the sub-table's offset
//   bit  31     literal (or code-length symbol)
//
// So one lookup decodes a literal, or a whole length or distance with its extra bits:
// value + ((bits & mask(entry & 0xFF)) >> ((entry >> 8) & 0xF)).
#pragma once

#include <stdint.h>

using DecodeEntry = uint32_t;

enum : uint32_t {
  EntryLiteral = 0x80000000u,
  EntryExceptional = 0x8000u,
  EntrySubTable = 0x4000u,
  EntryEndOfBlock = 0x2000u,
  EntryInvalid = EntryExceptional,  // exceptional, neither pointer nor end of block
};

inline unsigned EntryDropBits(DecodeEntry e) { return e & 0xFF; }
inline unsigned EntryCodeBits(DecodeEntry e) { return (e >> 8) & 0xF; }
inline unsigned EntryValue(DecodeEntry e) { return (e >> 16) & 0x7FFF; }

// Builder results.
enum : uint16_t {
  BuildComplete = 0,        // also every length 0 and a single code of length 1
  BuildIncomplete = 1,      // vacant root codes are marked invalid; a code that would need
                            // sub-tables is not built (the decoder refuses it either way)
  BuildOverSubscribed = 2,  // nothing built
};

constexpr unsigned MaxCodeSymbols = 288;
constexpr unsigned MaxCodeLength = 16;
constexpr unsigned LiteralLookupBits = 11;  // requested root width, literal/length code
constexpr unsigned DistanceLookupBits = 8;  // requested root width, distance code
constexpr unsigned CodeLengthLookupBits = 7;
// Entries a table may need: the root and the most sub-tables any complete code of up to
// 288 (32) symbols and 15 bits can make behind a root of 11 (8) bits (zlib's `enough`).
// A smaller code, or a narrower root, needs fewer.
constexpr unsigned LiteralTableEntries = 2342;
constexpr unsigned DistanceTableEntries = 402;
// The fixed codes' tables: 9 bits (the longest fixed literal/length code) and 5.
constexpr unsigned FixedLiteralLookupBits = 9;
constexpr unsigned FixedDistanceLookupBits = 5;

// Each aligned as its elements are (alignas: the compiler would start an array this long on a
// 16-byte boundary, padding the image for nothing).
alignas(2) extern const uint16_t BitMask[17];          // entry n: the n lowest bits set
alignas(2) extern const uint16_t CodeLengthOrder[19];  // order of the code-length code lengths in a header
alignas(2) extern const uint16_t LengthBase[31];       // length symbols 257..287 (286 and 287: 0)
alignas(2) extern const uint16_t LengthExtra[31];      // their extra bits (286 and 287: 99, invalid)
alignas(2) extern const uint16_t DistanceBase[30];
alignas(2) extern const uint16_t DistanceExtra[30];

// Builds into table (capacity entries) the code of count symbols (1..288) of the given code
// lengths (0 = no code). Symbols below simpleCount stand for themselves (literal entries below
// 256, else the end of block); the others take their extra bits from extras[s - simpleCount]
// (99: an invalid code) and their value from bases[s - simpleCount]. lookupBits: in the
// requested root width, out the width used: never wider than the longest code, 0 when every
// length is 0 (then table[0] is an invalid entry, which every lookup with a mask of 0 finds).
// A sub-table that would not fit the capacity makes the result BuildOverSubscribed; with the
// capacities above no valid code comes near. Allocates nothing.
uint16_t BuildDecodeTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                          const uint16_t* bases, const uint16_t* extras, DecodeEntry* table,
                          unsigned capacity, uint16_t* lookupBits);

// The tables of the fixed codes (RFC 1951, 3.2.6), built on first use into static storage and
// kept for the run: every fixed block decodes with them and no fixed block can run out of
// memory. Shared by every engine: whoever starts engines that run at once calls FixedTables
// first, so that the engines only ever read the tables. The distance code is incomplete by
// design: codes 30 and 31 are invalid entries.
struct FixedCodeTables {
  const DecodeEntry* literalRoot;   // FixedLiteralLookupBits wide
  const DecodeEntry* distanceRoot;  // FixedDistanceLookupBits wide
};
FixedCodeTables FixedTables();

// That storage: the literal/length table of 512 entries, then the distance table of 32.
constexpr unsigned FixedTableEntries = (1u << FixedLiteralLookupBits) + (1u << FixedDistanceLookupBits);
