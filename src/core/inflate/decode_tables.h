// Huffman decode tables: a canonical prefix code of RFC 1951, given as code lengths, becomes a
// chain of lookup tables that decode it a few bits at a time; and the constant tables of
// Deflate (length and distance bases and extra bits, the code-length order, bit masks).
//
// A table of index width j is 2^j entries indexed by the next j input bits (the first input
// bit is bit 0 of the index), with one header entry in front whose `link` points at the next
// table of the same build (its first entry; null at the end). A build's chain starts with its
// root; BuildDecodeTable hands back the root's first entry, FreeDecodeTables releases the chain.
// The fixed codes' chains are built once into static storage and never released (FixedTables).
#pragma once

#include <stdint.h>

struct DecodeEntry {
  uint8_t op;     // 0..13 length/distance base with op extra bits; 15 end of block; 16 literal
                  // or code-length symbol; 17..32 link to a sub-table op-16 bits wide; 99 invalid
  uint8_t bits;   // input bits this entry accounts for at its level (a link: its table's width)
  uint16_t value;       // literal, 256, code-length symbol, or length/distance base
  DecodeEntry* link;    // a link: the sub-table's first entry; a header: the next table's
};

enum : uint8_t {
  OpEndOfBlock = 15,
  OpLiteral = 16,  // also every code-length symbol, and the limit: op above 16 is a link
  OpInvalid = 99,
};

// Builder results.
enum : uint16_t {
  BuildComplete = 0,        // also every length 0 (null root) and a single code of length 1
  BuildIncomplete = 1,      // vacant codes are marked OpInvalid; the caller owns the chain
  BuildOverSubscribed = 2,  // nothing allocated
  BuildNoMemory = 3,        // a table could not be allocated; what the build made is freed
};

constexpr unsigned MaxCodeSymbols = 288;
constexpr unsigned MaxCodeLength = 16;
constexpr unsigned LiteralLookupBits = 9;   // requested root width, dynamic literal/length code
constexpr unsigned DistanceLookupBits = 6;  // requested root width, dynamic distance code
constexpr unsigned FixedLiteralLookupBits = 7;   // root widths of the fixed codes' chains
constexpr unsigned FixedDistanceLookupBits = 5;

// Each aligned as its elements are (alignas: the compiler would start an array this long on a
// 16-byte boundary, padding the image for nothing).
alignas(2) extern const uint16_t BitMask[17];          // entry n: the n lowest bits set
alignas(2) extern const uint16_t CodeLengthOrder[19];  // order of the code-length code lengths in a header
alignas(2) extern const uint16_t LengthBase[31];       // length symbols 257..287 (286 and 287: 0)
alignas(2) extern const uint16_t LengthExtra[31];      // their extra bits (286 and 287: 99, invalid)
alignas(2) extern const uint16_t DistanceBase[30];
alignas(2) extern const uint16_t DistanceExtra[30];

// Builds the chain for count symbols (1..288) of the given code lengths (0 = no code).
// Symbols below simpleCount stand for themselves (op 16 below 256, else op 15); the others
// take op from the low byte of extras[s - simpleCount] and value from bases[s - simpleCount].
// lookupBits: in the requested root width, out the width used (0 when every length is 0).
// root receives the chain (null when every length is 0) for results 0 and 1 only. When a table
// cannot be allocated, frees what this build made and returns BuildNoMemory; the caller tells.
// store: where the tables come from. Null: each from the heap (LocalAlloc, zero-filled), for
// FreeDecodeTables to release. Else *store is the next free entry of a zero-filled static
// block that holds the whole chain; the build advances it and allocates nothing.
uint16_t BuildDecodeTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                          const uint16_t* bases, const uint16_t* extras, DecodeEntry** root,
                          uint16_t* lookupBits, DecodeEntry** store = nullptr);

// Releases every table of the chain that starts at root (null: nothing).
void FreeDecodeTables(DecodeEntry* root);

// The chains of the fixed codes (RFC 1951, 3.2.6), built on first use into static storage and
// kept for the run: every fixed block decodes with them, none is ever freed, and no fixed
// block can run out of memory. Shared by every engine: whoever starts engines that run at
// once calls FixedTables first, so that the engines only ever read the chains. The distance code is incomplete by design: codes 30 and 31 are
// invalid entries.
struct FixedCodeTables {
  const DecodeEntry* literalRoot;   // FixedLiteralLookupBits wide
  const DecodeEntry* distanceRoot;  // FixedDistanceLookupBits wide
};
FixedCodeTables FixedTables();

// That storage, tables with their headers in the order built: the literal/length root of 128
// entries, its 76 sub-tables of 2 (8-bit codes) and 28 of 4 (9-bit codes), the distance root
// of 32.
constexpr unsigned FixedTableEntries = (128 + 1) + 76 * (2 + 1) + 28 * (4 + 1) + (32 + 1);
