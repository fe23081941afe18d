// Raw Deflate (RFC 1951) decoding through the data path: input from NextInputByte, output
// staged in the SlidingWindow and handed on with CopyWindowToOutput.
#pragma once

#include <stdint.h>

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

// The steps of a stream, for the tests. The state they share lives across the blocks of one
// stream and is reset by InflateStream.
uint16_t InflateBlock(bool* lastBlock);
uint16_t InflateStored();
uint16_t InflateFixed();
uint16_t InflateDynamic();
uint16_t DecodeCodes(const DecodeEntry* literalRoot, const DecodeEntry* distanceRoot,
                     unsigned literalBits, unsigned distanceBits);

extern uint64_t bitBuffer;   // input bits not yet consumed; the next bit is bit 0
extern unsigned bitCount;    // valid bits in bitBuffer (bits above them are zero or the next
                             // input byte's own bits)
extern unsigned windowPos;   // where the next decoded byte goes, 0..32767
extern uint16_t inputByte;   // the cell NextInputByte fills: the last byte it delivered
extern unsigned pastEndBytes;  // bytes shifted in again after the input ended, this stream

// A valid stream never asks for more than two bytes behind its end (a lookup of at most 15
// bits whose code has at least one real bit), and never consumes their bits. A stream that
// needs more than PastEndByteLimit of them, or ends having consumed any, ran past its input:
// result 1.
constexpr unsigned PastEndByteLimit = 4;
