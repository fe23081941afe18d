// The decoder's bit-buffer steps on a routine's local copies of bitBuffer and bitCount.
//
// Every value is read as NeedBits, mask, DropBits. NeedBits fetches whole bytes through
// NextInputByte only while fewer than n bits are held (n at most 21: a distance code in the
// root and its 13 extra bits), so the input is read no further than the current step needs; at the end of the input the last byte comes in again,
// and once a stream has taken more such bytes than a valid stream can (PastEndByteLimit),
// NeedBits answers false and the routine gives the stream up as damaged.
//
// Bits above bitCount are either zero or the low bits of the next input byte (the refill from
// memory of DecodeCodes may load a byte it does not count yet); OR-ing that byte in again when it is
// fetched leaves them unchanged.
#pragma once

#include <stdint.h>

#include "../data_path.h"
#include "inflate.h"

inline bool NeedBits(Engine& e, uint64_t& buffer, unsigned& count, unsigned n) {
  InflateState& s = e.inflateState;
  while (count < n) {
    if (NextInputByte(e, s.inputByte) == 0 && ++s.pastEndBytes > PastEndByteLimit) return false;
    buffer |= static_cast<uint64_t>(s.inputByte) << count;
    count += 8;
  }
  return true;
}

inline void DropBits(uint64_t& buffer, unsigned& count, unsigned n) {
  buffer >>= n;
  count -= n;
}

// Reads n bits (NeedBits, mask, DropBits) into value; false when the input is used up.
inline bool ReadBits(Engine& e, uint64_t& buffer, unsigned& count, unsigned n, unsigned& value) {
  if (!NeedBits(e, buffer, count, n)) return false;
  value = static_cast<unsigned>(buffer) & BitMask[n];
  DropBits(buffer, count, n);
  return true;
}


