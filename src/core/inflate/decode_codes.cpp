// DecodeCodes: the symbols of one compressed block (fixed or dynamic), from the first symbol
// to the end-of-block code — the decoder's hot loop.
//
// Format notes (RFC 1951, 3.2.5): a literal/length symbol is a literal byte (0-255), the end of
// the block (256) or a length (257-285, base plus extra bits); a length is followed by a
// distance symbol (0-29, base plus extra bits). The pair copies `length` bytes from `distance`
// bytes back; the copy may overlap its own output, which then repeats.
//
// Why it is fast, and why it is still exact:
//
// - State in registers. The bit buffer (64 bits), its count, the window position and the input
//   pointer and count live in locals for the whole block, and no local ever has its address
//   taken, so that even the stub's -Oz build keeps them in registers (taking the buffer's
//   address for an out-of-line NeedBits put every shift and subtract of the loop on the
//   stack). They go back to the engine's state (bitBuffer, bitCount, windowPos, inputNext,
//   inputLeft) at the end of the block, and the ones the byte path uses go there and come back
//   around its one call (RefillByBytes). CopyWindowToOutput reads none of them. After an error
//   nothing of the decoder is written back: the stream is given up. The engine itself is one
//   more register (its address, and the window's, read once at the top): the loop reaches
//   the engine's fields only at those hand-overs, at a full window and at the end, exactly
//   where the decoder of one global state did, so a context record costs the loop nothing.
//
// - Refill from the block in memory. At the top of every symbol, while at least 8 bytes are
//   left in the current input block (InputBuffer, or the memory source), one unaligned 64-bit
//   load tops the buffer up to 56..63 bits, without a test of the count: the whole bytes that
//   fit are taken (inputNext and inputLeft advance over them), the bits of the byte behind
//   them that also fit stay uncounted above bitCount and are OR-ed in again, unchanged, when
//   that byte is taken. Never more than inputLeft bytes are read, so the load stays inside the
//   input, and no new block is ever read here.
//
// - Refill one byte at a time otherwise. Every read first checks bitCount against what it
//   needs (NEED), as NeedBits does; only when bits are missing does it hand its state over
//   and call RefillByBytes, which runs NeedBits on the engine's state: bytes come through
//   NextInputByte, and the next block of the package is read exactly when a byte of it is
//   needed. The most a symbol can need is 48 bits (15 + 5 length, 15 + 13 distance), so after
//   a refill from memory no NEED falls back; near the end of a block they do, and then the
//   input is read at exactly the points, and as far, as a decoder that asks NeedBits for every
//   step would read it: what is read from the package and when stays the same. Before the
//   byte path takes over (and at the end of the block) inputByte is set to the last byte the
//   64-bit loads took, so a stream that runs past its input shifts in the same byte as the
//   plain algorithm and stops after PastEndByteLimit of them.
//
// - The common case first. A literal resolved by the root table is tested before anything
//   else; links, the end of the block and lengths take the longer way.
//
// - Copies in wide steps. A match is cut only where its source or its destination reaches the
//   end of the window (the window is circular, and a full window is handed on before the
//   position wraps); most reach neither and are one piece. Every piece goes through one copy
//   site, so CopyBehind is inlined there, not called per match. Within one piece, a source 8
//   or more bytes behind the destination is copied 8 bytes at a time (each load reads bytes
//   that are final already), ending with one 8-byte step that overlaps the previous one
//   instead of writing past the match: the bytes behind it are history that later distances
//   may still reach. Distance 1 is a fill; other distances below 8 go byte by byte, which
//   repeats the pattern as RFC 1951 requires. A source ahead of the destination (history from
//   before the wrap) never overlaps it.
//
// - Built for speed even in the stub: with gcc, DecodeCodes (and CopyBehind, inlined into it)
//   is compiled at -O2 whatever the level of the rest.
//
// - Missing tables. A code whose lengths are all 0 has no table (null root): a literal/length
//   lookup in it, or a distance lookup after a length symbol, is damaged data (result 1),
//   checked before the table would be read.
#include <string.h>

#include "bit_reader.h"

namespace {

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

constexpr unsigned MaxSymbolBits = 48;  // literal/length code, its extra, distance, its extra
constexpr unsigned RefillBytes = 8;
static_assert(MaxSymbolBits <= 56, "a refill from memory holds every bit of one symbol");

inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t word;
  memcpy(&word, p, sizeof word);  // little-endian hosts, like the package format
  return word;
}

// Copies n bytes forward from source to destination, source behind destination in the
// window, byte by byte in effect: bytes written by the copy are read again when the source
// reaches them.
__attribute__((always_inline)) inline void CopyBehind(uint8_t* destination, const uint8_t* source, unsigned n) {
  size_t distance = static_cast<size_t>(destination - source);
  if (distance >= RefillBytes) {
    if (n >= 8) {
      unsigned done = 0;
      for (; done + 8 <= n; done += 8) memcpy(destination + done, source + done, 8);
      if (done != n) memcpy(destination + n - 8, source + n - 8, 8);
      return;
    }
    if (n >= 4) {
      memcpy(destination, source, 4);
      memcpy(destination + n - 4, source + n - 4, 4);
      return;
    }
    for (unsigned k = 0; k < n; ++k) destination[k] = source[k];
    return;
  }
  if (distance == 1) {
    memset(destination, *source, n);
    return;
  }
  for (unsigned k = 0; k < n; ++k) destination[k] = source[k];
}

// NEED's way out of the hot loop: NeedBits on the engine's bitBuffer and bitCount and its
// data path's input, which the loop has handed over. After a refill from memory the byte it
// took last becomes inputByte first, as the byte path would have left it. Out of line and
// shared by every NEED, so that the loop's own code stays small and its locals in registers.
__attribute__((noinline)) bool RefillByBytes(Engine& e, unsigned n, bool refilledFromMemory) {
  if (refilledFromMemory) e.inflateState.inputByte = e.dataPath.inputNext[-1];
  return NeedBits(e, e.inflateState.bitBuffer, e.inflateState.bitCount, n);
}

}  // namespace

// -O2 for this one function whatever the build's level (the Linux stub's is -Oz): it is where
// a job spends most of its time. gcc only: clang (the Windows stubs, the fuzz build) has no
// such attribute and builds it at the level of the rest.
#if defined(__GNUC__) && !defined(__clang__)
#define HOT_LOOP __attribute__((optimize("O2")))
#else
#define HOT_LOOP
#endif
HOT_LOOP uint16_t DecodeCodes(Engine& e, const DecodeEntry* literalRoot, const DecodeEntry* distanceRoot,
                              unsigned literalBits, unsigned distanceBits) {
  if (literalRoot == nullptr) return InflateDamaged;

  InflateState& state = e.inflateState;
  DataPathState& path = e.dataPath;
  uint64_t buffer = state.bitBuffer;
  unsigned count = state.bitCount;
  unsigned pos = state.windowPos;
  const uint8_t* in = path.inputNext;
  unsigned inLeft = path.inputLeft;
  bool refilledFromMemory = false;  // bytes taken here since inputByte was last set
  uint8_t* const window = e.SlidingWindow;
  const unsigned literalMask = BitMask[literalBits];
  const unsigned distanceMask = BitMask[distanceBits];

// Hands the input back to the data path (and the last byte taken to inputByte).
#define SYNC_INPUT()                                    \
  do {                                                  \
    if (refilledFromMemory) {                           \
      state.inputByte = in[-1];                  \
      refilledFromMemory = false;                       \
    }                                                   \
    path.inputNext = in;                            \
    path.inputLeft = static_cast<uint16_t>(inLeft); \
  } while (0)
// Makes sure n bits are held, falling back to RefillByBytes on the engine's state: every
// local it needs goes there and comes back, none has its address taken.
#define NEED(n)                                           \
  do {                                                    \
    if (UNLIKELY(count < (n))) {                          \
      path.inputNext = in;                            \
      path.inputLeft = static_cast<uint16_t>(inLeft); \
      state.bitBuffer = buffer;                    \
      state.bitCount = count;                      \
      bool ok = RefillByBytes(e, (n), refilledFromMemory);   \
      refilledFromMemory = false;                         \
      buffer = state.bitBuffer;                    \
      count = state.bitCount;                      \
      in = path.inputNext;                            \
      inLeft = path.inputLeft;                        \
      if (!ok) return InflateDamaged;                     \
    }                                                     \
  } while (0)
// Gives the stream up; the data path keeps what was taken from it.
#define FAIL()             \
  do {                     \
    SYNC_INPUT();          \
    return InflateDamaged; \
  } while (0)
#define DROP(n)     \
  do {              \
    buffer >>= (n); \
    count -= (n);   \
  } while (0)
// Follows links from entry to the symbol's own entry (an invalid code fails the stream),
// then drops the bits of the entry's level.
#define RESOLVE(entry)                                                            \
  do {                                                                            \
    while (UNLIKELY((entry)->op > OpLiteral)) {                                   \
      if ((entry)->op == OpInvalid) FAIL();                                       \
      unsigned width = (entry)->op - OpLiteral;                                   \
      DROP((entry)->bits);                                                        \
      NEED(width);                                                                \
      (entry) = (entry)->link + (static_cast<unsigned>(buffer) & BitMask[width]); \
    }                                                                             \
    DROP((entry)->bits);                                                          \
  } while (0)
#define WINDOW_FULL()                             \
  do {                                            \
    CopyWindowToOutput(e, WindowBytes);              \
    if (UNLIKELY(path.outputOverrun)) FAIL(); \
    pos = 0;                                      \
  } while (0)

  for (;;) {
    if (LIKELY(inLeft >= RefillBytes)) {
      buffer |= LoadWord(in) << count;
      unsigned taken = (63 - count) >> 3;
      in += taken;
      inLeft -= taken;
      count |= 56;
      refilledFromMemory = true;
    }

    NEED(literalBits);
    const DecodeEntry* entry = literalRoot + (static_cast<unsigned>(buffer) & literalMask);
    if (LIKELY(entry->op == OpLiteral)) {
      // The common case first: a literal resolved by the root.
      DROP(entry->bits);
      window[pos++] = static_cast<uint8_t>(entry->value);
      if (UNLIKELY(pos == WindowBytes)) WINDOW_FULL();
      continue;
    }
    RESOLVE(entry);
    unsigned op = entry->op;
    if (op == OpLiteral) {
      window[pos++] = static_cast<uint8_t>(entry->value);
      if (UNLIKELY(pos == WindowBytes)) WINDOW_FULL();
      continue;
    }
    if (UNLIKELY(op == OpEndOfBlock)) break;

    // A length, then its distance.
    NEED(op);
    unsigned length = entry->value + (static_cast<unsigned>(buffer) & BitMask[op]);
    DROP(op);
    if (UNLIKELY(distanceRoot == nullptr)) FAIL();
    NEED(distanceBits);
    entry = distanceRoot + (static_cast<unsigned>(buffer) & distanceMask);
    RESOLVE(entry);
    op = entry->op;
    NEED(op);
    unsigned distance = entry->value + (static_cast<unsigned>(buffer) & BitMask[op]);
    DROP(op);

    // In pieces that end where the source or the destination reaches the end of the window;
    // most matches are one piece.
    unsigned source = (pos - distance) & 0xFFFF;
    while (length > 0) {
      source &= WindowBytes - 1;
      unsigned piece = WindowBytes - (source > pos ? source : pos);
      if (piece > length) piece = length;
      if (source < pos)
        CopyBehind(window + pos, window + source, piece);
      else if (source > pos)
        memmove(window + pos, window + source, piece);  // ahead: a forward copy reads no byte it wrote
      // source == pos: a distance of 32,768 copies each byte onto itself.
      pos += piece;
      source += piece;
      length -= piece;
      if (pos == WindowBytes) WINDOW_FULL();
    }
  }
#undef SYNC_INPUT
#undef NEED
#undef FAIL
#undef DROP
#undef RESOLVE
#undef WINDOW_FULL

  if (refilledFromMemory) state.inputByte = in[-1];
  state.bitBuffer = buffer;
  state.bitCount = count;
  state.windowPos = pos;
  path.inputNext = in;
  path.inputLeft = static_cast<uint16_t>(inLeft);
  return InflateOk;
}
