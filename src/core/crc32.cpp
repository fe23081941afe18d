// CRC-32, slicing by eight bytes at a time.
//
// Crc32Table is the classic one-byte table. Eight further rows are derived from it at start-up
// (8 KiB, built once, never in the image): row k[n] is the CRC register after n followed by k
// zero bytes, so one step folds 8 input bytes with 8 lookups instead of 8 dependent ones. The
// result is bit for bit that of the one-byte loop; the tail runs one byte at a time.
#include "crc32.h"

#include <string.h>

uint32_t Crc32Table[256];
uint32_t runningCrc;

namespace {
uint32_t sliceTable[8][256];
}

void Crc32BuildTable() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Table[n] = c;
    sliceTable[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k)
      sliceTable[k][n] = (sliceTable[k - 1][n] >> 8) ^ Crc32Table[sliceTable[k - 1][n] & 0xFF];
}

uint32_t Crc32Update(const void* buffer, uint16_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t crc = runningCrc;
  size_t n = count;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo, hi;
    memcpy(&lo, p, 4);  // little-endian hosts only, like the package format itself
    memcpy(&hi, p + 4, 4);
    lo ^= crc;
    crc = sliceTable[7][lo & 0xFF] ^ sliceTable[6][(lo >> 8) & 0xFF] ^
          sliceTable[5][(lo >> 16) & 0xFF] ^ sliceTable[4][lo >> 24] ^
          sliceTable[3][hi & 0xFF] ^ sliceTable[2][(hi >> 8) & 0xFF] ^
          sliceTable[1][(hi >> 16) & 0xFF] ^ sliceTable[0][hi >> 24];
  }
  for (; n; --n) crc = Crc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  runningCrc = crc;
  return crc;
}
