// Raw Deflate (RFC 1951) decoding through the data path: input from NextInputByte, output
// staged in the SlidingWindow and handed on with CopyWindowToOutput.
#pragma once

#include <stdint.h>

#include "../../platform/platform.h"
#include "decode_tables.h"

constexpr unsigned WindowBytes = 32768;  // used part of the SlidingWindow block

extern uint8_t* SlidingWindow;  // 32,776-byte block, 32,768 used; never cleared between streams

// Results of InflateStream and the block routines.
enum : uint16_t {
  InflateOk = 0,
  InflateDamaged = 1,      // failed length check, invalid code, bad header, truncated input...
  InflateBadBlock = 2,     // block type 3, or an over-subscribed code
};

// What the decoder tells when it cannot get memory for a table (jobEvents.fail).
extern const char NotEnoughMemoryText[];

// Decodes one stream from the data path as set up by the caller (memory mode or an entry).
uint16_t InflateStream();

// The symbols of one compressed block (decode_codes.cpp), with the chains of its two codes and
// their root widths; the block routines (block_decoder.cpp) call it.
uint16_t DecodeCodes(const DecodeEntry* literalRoot, const DecodeEntry* distanceRoot,
                     unsigned literalBits, unsigned distanceBits);

// The decoder's state: what lives across the blocks of one stream (reset by InflateStream),
// the tables of the dynamic block being decoded, and the decoder's own abort frame. One
// instance; the block routines work on local copies of the bit buffer and store them back.
struct InflateState {
  uint64_t bitBuffer;     // input bits not yet consumed; the next bit is bit 0
  unsigned bitCount;      // valid bits in bitBuffer (bits above them are zero or the next
                          // input byte's own bits)
  unsigned windowPos;     // where the next decoded byte goes, 0..32767
  uint16_t inputByte;     // the cell NextInputByte fills: the last byte it delivered
  unsigned pastEndBytes;  // bytes shifted in again after the input ended, this stream
  // The chains of the dynamic block being decoded, so that an unwind through the decoder can
  // release them. Slot 0: code-length, then literal/length chain; slot 1: distance chain.
  // Fixed blocks use the fixed chains (FixedTables) and leave both null.
  DecodeEntry* blockTables[2];
  // Armed by InflateStream for the stream: an unwind from below (no memory for a table, a
  // failed write, a cancellation) lands here, releases blockTables and goes on outward.
  plat::CatchBuf frame;
  plat::CatchBuf* outerTarget;  // abortTarget outside the stream, restored when it ends
};
extern InflateState inflateState;

// A valid stream never asks for more than two bytes behind its end (a lookup of at most 15
// bits whose code has at least one real bit), and never consumes their bits. A stream that
// needs more than PastEndByteLimit of them, or ends having consumed any, ran past its input:
// result 1.
constexpr unsigned PastEndByteLimit = 4;
