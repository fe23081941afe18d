// Raw Deflate (RFC 1951) decoding through the data path: input from NextInputByte, output
// staged in the engine's SlidingWindow and handed on with CopyWindowToOutput. The decoder's
// state is the engine's inflateState (core/engine.h).
#pragma once

#include <stdint.h>

#include "../engine.h"
#include "decode_tables.h"

constexpr unsigned WindowBytes = 32768;  // used part of the SlidingWindow block

// Results of InflateStream and the block routines.
enum : uint16_t {
  InflateOk = 0,
  InflateDamaged = 1,      // failed length check, invalid code, bad header, truncated input...
  InflateBadBlock = 2,     // block type 3, or an over-subscribed code
};

// What the decoder tells when it cannot get memory for a table (events->fail).
extern const char NotEnoughMemoryText[];

// Frees e.inflateState.blockTables (null ones: nothing) and clears them.
void ReleaseBlockTables(Engine& e);

// Decodes one stream from the engine's data path as set up by the caller (memory mode or an
// entry).
uint16_t InflateStream(Engine& e);

// The symbols of one compressed block (decode_codes.cpp), with the tables of its two codes and
// their root widths; the block routines (block_decoder.cpp) call it.
uint16_t DecodeCodes(Engine& e, const DecodeEntry* literalTable, const DecodeEntry* distanceTable,
                     unsigned literalBits, unsigned distanceBits);

// A valid stream never asks for more than two bytes behind its end (a lookup of at most 15
// bits whose code has at least one real bit), and never consumes their bits. A stream that
// needs more than PastEndByteLimit of them, or ends having consumed any, ran past its input:
// result 1.
constexpr unsigned PastEndByteLimit = 4;
