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
// - One lookup per symbol. The tables (decode_tables.h) hold 32-bit entries behind an 11-bit
//   literal/length root and an 8-bit distance root: a root entry is a whole literal, or a
//   length or distance base with the count of code and extra bits to drop and where the extra
//   bits start, so one load and one shift decode what took a chain of links and two steps.
//   Codes longer than the root take one more lookup in their prefix's sub-table.
//
// - State in registers. The bit buffer (64 bits), its count, the window position and the input
//   pointer and count live in locals for the whole block, and no local ever has its address
//   taken, so that the compiler keeps them in registers. They go back to the engine's state
//   (bitBuffer, bitCount, windowPos, inputNext, inputLeft) at the end of the block, and the
//   ones the byte path uses go there and come back around its one call (RefillByBytes).
//   CopyWindowToOutput reads none of them. After an error nothing of the decoder is written
//   back: the stream is given up. The engine is one more register: the loop reaches its
//   fields only at those hand-overs, at a full window and at the end.
//
// - Two loops. The fast loop (not in the Windows images, for want of room) runs while at
//   least RefillBytes of the input block are left and the window position is below
//   FastWindowLimit. Each of its passes starts with a refill: one unaligned 64-bit load tops
//   the buffer up to 56..63 bits without a test of the count (the whole bytes that fit are
//   taken, the bits of the byte behind them that also fit stay uncounted above bitCount and
//   are OR-ed in again, unchanged, when that byte is taken). 56 bits hold any one symbol (at
//   most 48: a 15-bit length code and 5 extra bits, a 15-bit distance code and 13 extra bits),
//   or three root literals and the next lookup (4 x 11), so no step of a pass tests the count,
//   and only a match tests the window: it is copied here unless its source or its destination
//   (with the copy's overrun) reaches the window's end. The input is read through a pointer,
//   checked against its limit once per pass, as the window position is. A drop subtracts the
//   whole entry from the count, whose low 6 bits are all the loop reads (it is masked where
//   the loop hands it on). The next symbol's lookup is made before a match is copied, and
//   behind literals before the refill (which only adds bits above the count, so the lookup
//   stays right). The careful loop takes the rest, one symbol at a time: the end of the input
//   block, the last literals before the window's end, and the copy of a match that reaches it
//   (from there the fast loop goes on).
//
// - The careful loop checks the count before every read (NEED), as NeedBits does; only when
//   bits are missing does it hand its state over and call RefillByBytes, which runs NeedBits
//   on the engine's state: bytes come through NextInputByte, and the next block of the
//   package is read only when a byte of it is needed. While 8 bytes of the block are left it
//   refills from memory first, as the fast loop does. Before the byte path takes over (and at
//   the end of the block) inputByte is set to the last byte the 64-bit loads took, so a stream
//   that runs past its input shifts in the same byte as the plain algorithm and stops after
//   PastEndByteLimit of them.
//
// - Copies in whole words. In the fast loop a match copies 8 bytes at a time (a distance of 1
//   fills, distances 2..7 step by the distance), from behind the position or from the previous
//   round's history ahead of it, and may run up to CopyOverrun bytes past its end; those bytes
//   are history that later distances may still reach (the window is circular), so they are
//   read before the copy and put back after it. The careful loop cuts a match only where its
//   source or its destination reaches the end of the window (a full window is handed on
//   before the position wraps), and copies each piece exactly (CopyBehind), without writing
//   past it.
//
// - Built for speed even in the stub: with gcc, DecodeCodes (and the copies, inlined into it)
//   is compiled at -O2 whatever the level of the rest.
//
// - Missing and invalid codes. A code whose lengths are all 0 has a table of one invalid entry
//   found by every lookup (a root of 0 bits): a literal/length lookup in it, or a distance
//   lookup after a length symbol, is damaged data (result 1), as is every invalid entry (a
//   vacant code of the fixed distance code, symbols 286 and 287).
#include <string.h>

#include "bit_reader.h"

namespace {

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

constexpr unsigned MaxSymbolBits = 48;  // literal/length code, its extra, distance, its extra
constexpr unsigned RefillBytes = 8;
static_assert(MaxSymbolBits <= 56, "a refill from memory holds every bit of one symbol");
static_assert(3 * LiteralLookupBits + LiteralLookupBits <= 56, "three root literals and the next lookup");
#ifndef _WIN32
constexpr unsigned CopyOverrun = 16;  // bytes CopyMatchFast may write behind a match's end
// The fast loop runs while pos is below this: the literals of one pass (at most three) then
// end before the window's end, so the loop never hands the window on; a match that would
// reach it goes to the careful copy.
constexpr unsigned FastWindowLimit = WindowBytes - 3;
#endif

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

#ifndef _WIN32
inline void StoreWord(uint8_t* p, uint64_t word) { memcpy(p, &word, sizeof word); }

// Copies a match of length (3..258) from source to out and returns its end. The source is
// behind out in the window, or ahead of it (the window's previous round) with its end and the
// overrun inside the window. Whole words, as many as cover the match: up to CopyOverrun bytes
// behind its end are written too, and put back as they were afterwards (they are history that
// later distances may still reach). Each word read holds only bytes that are final: a source
// at least a word behind, or ahead (every byte is read before a store can reach it), is copied
// word by word; one byte behind repeats that byte; 2..7 behind steps by the distance, so every
// word repeats the pattern from bytes already written. A source at out (a distance of 32,768)
// copies each word onto itself.
__attribute__((always_inline)) inline uint8_t* CopyMatchFast(uint8_t* out, const uint8_t* source, unsigned length) {
  uint8_t* const end = out + length;
  const uint64_t kept0 = LoadWord(end), kept1 = LoadWord(end + 8);
  const size_t behind = static_cast<size_t>(out - source);  // ahead: above any distance
  if (LIKELY(behind >= 8 || behind == 0)) {
    StoreWord(out, LoadWord(source));
    StoreWord(out + 8, LoadWord(source + 8));
    for (out += 16, source += 16; out < end; out += 8, source += 8) StoreWord(out, LoadWord(source));
  } else if (behind == 1) {
    const uint64_t fill = 0x0101010101010101u * *source;
    for (; out < end; out += 8) StoreWord(out, fill);
  } else {
    for (; out < end; out += behind, source += behind) StoreWord(out, LoadWord(source));
  }
  StoreWord(end, kept0);
  StoreWord(end + 8, kept1);
  return end;
}
#endif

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
HOT_LOOP uint16_t DecodeCodes(Engine& e, const DecodeEntry* literalTable, const DecodeEntry* distanceTable,
                              unsigned literalBits, unsigned distanceBits) {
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
  DecodeEntry entry;
  uint64_t saved;  // the bit buffer before an entry's bits were dropped: its extra bits
  unsigned length, distance;

// Hands the input back to the data path (and the last byte taken to inputByte).
#define SYNC_INPUT()                                \
  do {                                              \
    if (refilledFromMemory) {                       \
      state.inputByte = in[-1];                     \
      refilledFromMemory = false;                   \
    }                                               \
    path.inputNext = in;                            \
    path.inputLeft = static_cast<uint16_t>(inLeft); \
  } while (0)
// Makes sure n bits are held, falling back to RefillByBytes on the engine's state: every
// local it needs goes there and comes back, none has its address taken.
#define NEED(n)                                             \
  do {                                                      \
    if (UNLIKELY(count < (n))) {                            \
      path.inputNext = in;                                  \
      path.inputLeft = static_cast<uint16_t>(inLeft);       \
      state.bitBuffer = buffer;                             \
      state.bitCount = count;                               \
      bool ok = RefillByBytes(e, (n), refilledFromMemory);  \
      refilledFromMemory = false;                           \
      buffer = state.bitBuffer;                             \
      count = state.bitCount;                               \
      in = path.inputNext;                                  \
      inLeft = path.inputLeft;                              \
      if (!ok) return InflateDamaged;                       \
    }                                                       \
  } while (0)
// Tops the buffer up to 56..63 bits from the input block in memory; inLeft >= RefillBytes.
#define REFILL()                           \
  do {                                     \
    buffer |= LoadWord(in) << count;       \
    unsigned taken = (63 - count) >> 3;    \
    in += taken;                           \
    inLeft -= taken;                       \
    count |= 56;                           \
    refilledFromMemory = true;             \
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
// Drops the bits of a length or distance entry and gives its value with the extra bits.
#define TAKE_VALUE(entry, into)                                                              \
  do {                                                                                      \
    saved = buffer;                                                                         \
    DROP(EntryDropBits(entry));                                                             \
    (into) = ((entry) >> 16) + (static_cast<unsigned>(saved & ((uint64_t{1} << EntryDropBits(entry)) - 1)) >> \
                               EntryCodeBits(entry));                                        \
  } while (0)
// The sub-table entry behind a pointer entry (its root bits dropped), held bits permitting.
#define SUB_ENTRY(table, entry) \
  ((table)[((entry) >> 16) + (static_cast<unsigned>(buffer) & BitMask[EntryCodeBits(entry)])])
#define WINDOW_FULL()                         \
  do {                                        \
    CopyWindowToOutput(e, WindowBytes);       \
    if (UNLIKELY(path.outputOverrun)) FAIL(); \
    pos = 0;                                  \
  } while (0)

  for (;;) {
#ifndef _WIN32
    // The fast loop: while a refill can load a whole word and the pass's literals fit in the
    // window before its end, no step tests the bit count and nothing needs the window handed
    // on (a match that would reach the window's end takes the careful copy). Every pass starts with 56..63 bits held, which one
    // symbol never exceeds (at most 48: a 15-bit length code and 5 extra bits, a 15-bit
    // distance code and 13 extra bits), and with `entry` the lookup of the next literalBits
    // held bits. The input and the window are walked by pointers, handed back at its end.
    if (inLeft >= RefillBytes && pos < FastWindowLimit) {
      const uint8_t* const inLast = in + inLeft - RefillBytes;  // the last place a refill may load
      uint8_t* out = window + pos;
      uint8_t* const outLimit = window + FastWindowLimit;
      refilledFromMemory = true;
#define FAST_REFILL()                       \
  do {                                      \
    buffer |= LoadWord(in) << (count & 63); \
    in += ((63 - count) & 63) >> 3;         \
    count |= 56;                            \
  } while (0)
// In this loop count is right in its low 6 bits only: a drop subtracts the whole entry, whose
// low byte is the bits dropped (the count never leaves 0..63, so its low 6 bits follow).
#define FAST_DROP(entry)         \
  do {                           \
    buffer >>= EntryDropBits(entry); \
    count -= (entry);            \
  } while (0)
#define FAST_TAKE_VALUE(entry, into)                                                          \
  do {                                                                                      \
    saved = buffer;                                                                         \
    FAST_DROP(entry);                                                                       \
    (into) = ((entry) >> 16) + (static_cast<unsigned>(saved & ((uint64_t{1} << EntryDropBits(entry)) - 1)) >> \
                               EntryCodeBits(entry));                                        \
  } while (0)
      FAST_REFILL();
      entry = literalTable[static_cast<unsigned>(buffer) & literalMask];
      for (;;) {
        if (LIKELY(entry & EntryLiteral)) {
          // A literal from the root (at most literalBits), and up to two more behind it: at
          // most 33 bits gone, so at least 23 held, enough for the next lookup, which a
          // refill (it only adds bits above count) leaves as it is.
          FAST_DROP(entry);
          *out++ = static_cast<uint8_t>(entry >> 16);
          entry = literalTable[static_cast<unsigned>(buffer) & literalMask];
          if (LIKELY(entry & EntryLiteral)) {
            FAST_DROP(entry);
            *out++ = static_cast<uint8_t>(entry >> 16);
            entry = literalTable[static_cast<unsigned>(buffer) & literalMask];
            if (LIKELY(entry & EntryLiteral)) {
              FAST_DROP(entry);
              *out++ = static_cast<uint8_t>(entry >> 16);
              entry = literalTable[static_cast<unsigned>(buffer) & literalMask];
            }
          }
          if (UNLIKELY(in > inLast || out >= outLimit)) break;
          FAST_REFILL();
          continue;
        }
        if (UNLIKELY(entry & EntryExceptional)) {
          if (LIKELY(entry & EntrySubTable)) {
            FAST_DROP(entry);
            entry = SUB_ENTRY(literalTable, entry);
          }
          if (entry & EntryLiteral) {
            FAST_DROP(entry);
            *out++ = static_cast<uint8_t>(entry >> 16);
            goto nextSymbol;
          }
          if (entry & EntryExceptional) {
            pos = static_cast<unsigned>(out - window);
            inLeft = static_cast<unsigned>(inLast + RefillBytes - in);
            if (entry & EntryEndOfBlock) {
              FAST_DROP(entry);
              count &= 63;
              goto blockEnd;
            }
            FAIL();
          }
        }
        // A length and its distance.
        FAST_TAKE_VALUE(entry, length);
        entry = distanceTable[static_cast<unsigned>(buffer) & distanceMask];
        if (UNLIKELY(entry & EntryExceptional)) {
          if (!(entry & EntrySubTable)) {
            pos = static_cast<unsigned>(out - window);
            inLeft = static_cast<unsigned>(inLast + RefillBytes - in);
            FAIL();
          }
          FAST_DROP(entry);
          entry = SUB_ENTRY(distanceTable, entry);
          if (entry & EntryExceptional) {
            pos = static_cast<unsigned>(out - window);
            inLeft = static_cast<unsigned>(inLast + RefillBytes - in);
            FAIL();
          }
        }
        FAST_TAKE_VALUE(entry, distance);
        {
          // The source behind out, or ahead of it (the window's previous round, distance above
          // out's position): one piece unless the source or the destination, with the
          // overrun, reaches the window's end (then the careful copy, in pieces, which hands a
          // full window on).
          const unsigned at = static_cast<unsigned>(out - window);
          const unsigned from = (at - distance) & (WindowBytes - 1);
          if (UNLIKELY((from > at ? from : at) + length > WindowBytes - CopyOverrun)) {
            pos = at;
            inLeft = static_cast<unsigned>(inLast + RefillBytes - in);
            count &= 63;
            goto copyMatch;
          }
          const uint8_t* const source = window + from;
          if (LIKELY(in <= inLast)) {
            // The next lookup before the copy, which it does not depend on.
            FAST_REFILL();
            entry = literalTable[static_cast<unsigned>(buffer) & literalMask];
            out = CopyMatchFast(out, source, length);
            if (UNLIKELY(out >= outLimit)) break;
            continue;
          }
          out = CopyMatchFast(out, source, length);
          break;
        }
      nextSymbol:
        if (UNLIKELY(in > inLast || out >= outLimit)) break;
        FAST_REFILL();
        entry = literalTable[static_cast<unsigned>(buffer) & literalMask];
      }
#undef FAST_REFILL
#undef FAST_DROP
#undef FAST_TAKE_VALUE
      pos = static_cast<unsigned>(out - window);
      inLeft = static_cast<unsigned>(inLast + RefillBytes - in);
      count &= 63;
    }
#endif

    // One symbol the careful way: every read checks the bits it needs (NEED).
    if (LIKELY(inLeft >= RefillBytes)) REFILL();
    NEED(literalBits);
    entry = literalTable[static_cast<unsigned>(buffer) & literalMask];
    if (entry & EntrySubTable) {
      DROP(EntryDropBits(entry));
      NEED(EntryCodeBits(entry));
      entry = SUB_ENTRY(literalTable, entry);
    }
    if (LIKELY(entry & EntryLiteral)) {
      DROP(EntryDropBits(entry));
      window[pos++] = static_cast<uint8_t>(entry >> 16);
      if (UNLIKELY(pos == WindowBytes)) WINDOW_FULL();
      continue;
    }
    if (entry & EntryExceptional) {
      if (entry & EntryEndOfBlock) {
        DROP(EntryDropBits(entry));
        break;
      }
      FAIL();  // an invalid code (or a pointer where none belongs)
    }

    // A length, then its distance.
    NEED(EntryDropBits(entry));
    TAKE_VALUE(entry, length);
    NEED(distanceBits);
    entry = distanceTable[static_cast<unsigned>(buffer) & distanceMask];
    if (entry & EntrySubTable) {
      DROP(EntryDropBits(entry));
      NEED(EntryCodeBits(entry));
      entry = SUB_ENTRY(distanceTable, entry);
    }
    if (entry & EntryExceptional) FAIL();
    NEED(EntryDropBits(entry));
    TAKE_VALUE(entry, distance);

#ifndef _WIN32
  copyMatch:
#endif
    // In pieces that end where the source or the destination reaches the end of the window;
    // most matches are one piece.
    {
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
  }
#ifndef _WIN32
blockEnd:
#endif
#undef SYNC_INPUT
#undef NEED
#undef REFILL
#undef FAIL
#undef DROP
#undef TAKE_VALUE
#undef SUB_ENTRY
#undef WINDOW_FULL

  if (refilledFromMemory) state.inputByte = in[-1];
  state.bitBuffer = buffer;
  state.bitCount = count;
  state.windowPos = pos;
  path.inputNext = in;
  path.inputLeft = static_cast<uint16_t>(inLeft);
  return InflateOk;
}
