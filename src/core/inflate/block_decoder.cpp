// The block decoder: one raw Deflate stream, block by block (RFC 1951, 3.2.3): stored blocks
// here, and the fixed and dynamic code tables of compressed blocks, whose symbols
// DecodeCodes (decode_codes.cpp) then decodes.
//
// The SlidingWindow is both the history and the output staging area: decoded bytes go
// straight into it and leave in full windows of 32,768 bytes and once at the end of the
// stream, through CopyWindowToOutput. It is never cleared, so a distance reaching before the
// stream's first byte reads what the window holds (zeros since start-up, or an earlier
// stream's bytes), as the format's own decoders do with a preset history.
#include <string.h>

#include "../abort_frame.h"
#include "bit_reader.h"

const char NotEnoughMemoryText[] = "not enough memory";

namespace {
constexpr unsigned MaxLiteralCodes = 286;  // HLIT + 257 beyond this is damaged
constexpr unsigned MaxDistanceCodes = 30;
constexpr unsigned CodeLengthCodes = 19;

// Result 2 (block type 3, an over-subscribed code) is for what the stream says; when the bits
// that say it were bytes shifted in again after the input ended, the input was cut short.
uint16_t Refusal(Engine& e, uint16_t result, unsigned count) {
  if (result == InflateBadBlock && count < 8 * e.inflateState.pastEndBytes) return InflateDamaged;
  return result;
}

void FreeBlockTable(Engine& e, unsigned slot) {
  if (e.inflateState.blockTables[slot] != nullptr) plat::LocalFree(e.inflateState.blockTables[slot]);
  e.inflateState.blockTables[slot] = nullptr;
}
}  // namespace

void ReleaseBlockTables(Engine& e) {
  FreeBlockTable(e, 0);
  FreeBlockTable(e, 1);
}

namespace {
// A build that did not complete: the block's tables are released.
uint16_t BuildFailed(Engine& e, uint16_t result, unsigned count) {
  ReleaseBlockTables(e);
  return Refusal(e, result, count);
}

// A dynamic block's table of `entries` in slot; without memory for it the stream cannot go
// on: told, and the unwind (which releases the other slot).
DecodeEntry* AllocateBlockTable(Engine& e, unsigned slot, unsigned entries) {
  void* block = plat::LocalAlloc(0, entries * sizeof(DecodeEntry));
  if (block == nullptr) Fail(e, NotEnoughMemoryText);
  return e.inflateState.blockTables[slot] = static_cast<DecodeEntry*>(block);
}

// Format notes: a stored block skips to the next byte boundary, then gives LEN and its one's
// complement NLEN as two little-endian 16-bit values, then LEN bytes as they are.
uint16_t InflateStored(Engine& e) {
  uint64_t buffer = e.inflateState.bitBuffer;
  unsigned count = e.inflateState.bitCount;
  unsigned pos = e.inflateState.windowPos;
  DropBits(buffer, count, count & 7);

  unsigned length, complement;
  if (!ReadBits(e, buffer, count, 16, length)) return InflateDamaged;
  if (!NeedBits(e, buffer, count, 16)) return InflateDamaged;
  complement = static_cast<unsigned>(buffer) & 0xFFFF;
  if ((complement ^ 0xFFFF) != length) return InflateDamaged;
  DropBits(buffer, count, 16);

  uint8_t* const window = e.SlidingWindow;
  while (length > 0) {
    if (count == 0 && e.dataPath.inputLeft != 0) {
      // Nothing held in the bit buffer (bits above the count are only the next byte's):
      // the bytes come straight from the input block, as far as it, the block and the
      // window reach. The next block is read only when a byte of it is needed, as with
      // NeedBits one byte at a time.
      unsigned piece = e.dataPath.inputLeft;
      if (piece > length) piece = length;
      if (piece > WindowBytes - pos) piece = WindowBytes - pos;
      memcpy(window + pos, e.dataPath.inputNext, piece);
      e.dataPath.inputNext += piece;
      e.dataPath.inputLeft = static_cast<uint16_t>(e.dataPath.inputLeft - piece);
      e.inflateState.inputByte = e.dataPath.inputNext[-1];
      buffer = 0;
      pos += piece;
      length -= piece;
    } else {
      if (!NeedBits(e, buffer, count, 8)) return InflateDamaged;
      window[pos++] = static_cast<uint8_t>(buffer);
      DropBits(buffer, count, 8);
      --length;
    }
    if (pos == WindowBytes) {
      CopyWindowToOutput(e, WindowBytes);
      if (e.dataPath.outputOverrun) return InflateDamaged;
      pos = 0;
    }
  }
  e.inflateState.bitBuffer = buffer;
  e.inflateState.bitCount = count;
  e.inflateState.windowPos = pos;
  return InflateOk;
}

// A fixed block decodes with the fixed codes' tables, built once for the run and never freed
// (FixedTables), so it allocates nothing and leaves blockTables alone.
//
// Each block routine is called from one place only and is always inlined into the stream's
// loop: left to itself, -Oz keeps InflateFixed, InflateDynamic and InflateBlock out of line
// beside InflateStream's frame, which costs the stub about 110 bytes.
__attribute__((always_inline)) inline uint16_t InflateFixed(Engine& e) {
  FixedCodeTables fixed = FixedTables();
  return DecodeCodes(e, fixed.literalRoot, fixed.distanceRoot, FixedLiteralLookupBits,
                     FixedDistanceLookupBits);
}

// Format notes (RFC 1951, 3.2.7): HLIT, HDIST and HCLEN in 5, 5 and 4 bits; HCLEN + 4
// code-length code lengths of 3 bits in CodeLengthOrder; then, in that code, the HLIT + 257
// literal/length and HDIST + 1 distance lengths as one sequence (a run may cross from one into
// the other): 0-15 a length, 16 three to six copies of the previous length, 17 three to ten
// zeros, 18 eleven to 138 zeros.
__attribute__((always_inline)) inline uint16_t InflateDynamic(Engine& e) {
  uint64_t buffer = e.inflateState.bitBuffer;
  unsigned count = e.inflateState.bitCount;
  unsigned literalCodes, distanceCodes, codeLengthCodes;
  if (!ReadBits(e, buffer, count, 5, literalCodes) || !ReadBits(e, buffer, count, 5, distanceCodes) ||
      !ReadBits(e, buffer, count, 4, codeLengthCodes))
    return InflateDamaged;
  literalCodes += 257;
  distanceCodes += 1;
  codeLengthCodes += 4;
  if (literalCodes > MaxLiteralCodes || distanceCodes > MaxDistanceCodes) return InflateDamaged;

  uint16_t lengths[MaxLiteralCodes + MaxDistanceCodes];
  unsigned j = 0;
  for (; j < codeLengthCodes; ++j) {
    unsigned length;
    if (!ReadBits(e, buffer, count, 3, length)) return InflateDamaged;
    lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(length);
  }
  for (; j < CodeLengthCodes; ++j) lengths[CodeLengthOrder[j]] = 0;

  // Both tables first: the code-length code's goes into the literal/length table's block,
  // which it is done with before that code is built.
  DecodeEntry* literalTable = AllocateBlockTable(e, 0, LiteralTableEntries);
  DecodeEntry* distanceTable = AllocateBlockTable(e, 1, DistanceTableEntries);
  uint16_t codeLengthBits = CodeLengthLookupBits;
  uint16_t result = BuildDecodeTable(lengths, CodeLengthCodes, CodeLengthCodes, nullptr, nullptr,
                                     literalTable, 1u << CodeLengthLookupBits, &codeLengthBits);
  // A code-length code without any code cannot give a single length.
  if (result == BuildComplete && codeLengthBits == 0) result = BuildIncomplete;
  if (result != BuildComplete) return BuildFailed(e, result, count);

  // The code-length code has no length above 7, so its root resolves every code.
  const unsigned codeLengthMask = BitMask[codeLengthBits];
  const unsigned total = literalCodes + distanceCodes;
  unsigned previous = 0;
  for (unsigned i = 0; i < total;) {
    if (!NeedBits(e, buffer, count, codeLengthBits)) {
      ReleaseBlockTables(e);
      return InflateDamaged;
    }
    const DecodeEntry entry = literalTable[static_cast<unsigned>(buffer) & codeLengthMask];
    DropBits(buffer, count, EntryDropBits(entry));
    unsigned symbol = EntryValue(entry);
    if (symbol < 16) {
      lengths[i++] = static_cast<uint16_t>(symbol);
      previous = symbol;
      continue;
    }
    unsigned repeat, fill;
    bool ok;
    if (symbol == 16) {
      ok = ReadBits(e, buffer, count, 2, repeat);
      repeat += 3;
      fill = previous;
    } else if (symbol == 17) {
      ok = ReadBits(e, buffer, count, 3, repeat);
      repeat += 3;
      fill = previous = 0;
    } else {
      ok = ReadBits(e, buffer, count, 7, repeat);
      repeat += 11;
      fill = previous = 0;
    }
    if (!ok || i + repeat > total) {
      ReleaseBlockTables(e);
      return InflateDamaged;
    }
    while (repeat-- != 0) lengths[i++] = static_cast<uint16_t>(fill);
  }
  e.inflateState.bitBuffer = buffer;
  e.inflateState.bitCount = count;

  uint16_t literalBits = LiteralLookupBits;
  result = BuildDecodeTable(lengths, static_cast<uint16_t>(literalCodes), 257, LengthBase,
                            LengthExtra, literalTable, LiteralTableEntries, &literalBits);
  if (result != BuildComplete) return BuildFailed(e, result, count);
  uint16_t distanceBits = DistanceLookupBits;
  result = BuildDecodeTable(lengths + literalCodes, static_cast<uint16_t>(distanceCodes), 0,
                            DistanceBase, DistanceExtra, distanceTable, DistanceTableEntries, &distanceBits);
  if (result != BuildComplete) return BuildFailed(e, result, count);

  result = DecodeCodes(e, literalTable, distanceTable, literalBits, distanceBits);
  ReleaseBlockTables(e);
  return result;
}

// Always inlined, as InflateFixed and InflateDynamic are (see there).
__attribute__((always_inline)) inline uint16_t InflateBlock(Engine& e, bool* lastBlock) {
  uint64_t buffer = e.inflateState.bitBuffer;
  unsigned count = e.inflateState.bitCount;
  unsigned header;  // the last-block flag, then the 2-bit type; NeedBits (3) fetches the same
                    // bytes as NeedBits (1) and NeedBits (2) one after the other
  if (!ReadBits(e, buffer, count, 3, header)) return InflateDamaged;
  *lastBlock = (header & 1) != 0;
  unsigned type = header >> 1;
  e.inflateState.bitBuffer = buffer;
  e.inflateState.bitCount = count;
  switch (type) {
    case 0:
      return InflateStored(e);
    case 1:
      return InflateFixed(e);
    case 2:
      return InflateDynamic(e);
    default:
      return Refusal(e, InflateBadBlock, count);
  }
}

}  // namespace

// An unwind that passes through the decoder (no memory for a table, a failed write or a
// cancellation while the window is handed on) releases the current dynamic block's tables on
// its way: Unwind does, before it jumps (blockTables are null outside a dynamic block).
uint16_t InflateStream(Engine& e) {
  e.inflateState.bitBuffer = 0;
  e.inflateState.bitCount = 0;
  e.inflateState.windowPos = 0;
  e.inflateState.pastEndBytes = 0;
  bool last = false;
  do {
    uint16_t result = InflateBlock(e, &last);
    if (result != InflateOk) return result;
  } while (!last);
  // The bytes shifted in again after the input ended are the newest bits held; a stream that
  // has consumed any of them ran past its input and is given up like a failed block.
  if (e.inflateState.bitCount < 8 * e.inflateState.pastEndBytes) return InflateDamaged;
  CopyWindowToOutput(e, static_cast<uint16_t>(e.inflateState.windowPos));
  return e.dataPath.outputOverrun ? InflateDamaged : InflateOk;
}
