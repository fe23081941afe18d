// The Zip64 extra field of a local header or central record: the 64-bit values its 32-bit
// fields stand for.
#include "zip_records.h"

bool TakeZip64Values(const uint8_t* extra, unsigned extraLength, uint64_t* values, unsigned count) {
  const uint8_t* field = nullptr;
  unsigned fieldSize = 0;
  // Every block is a 16-bit id and a 16-bit size, little-endian, then its size in bytes.
  for (unsigned at = 0; extraLength - at >= 4;) {
    const uint8_t* block = extra + at;
    unsigned size = block[2] | block[3] << 8;
    if (size > extraLength - at - 4) break;
    if (block[0] == 1 && block[1] == 0) {
      field = block + 4;
      fieldSize = size;
      break;
    }
    at += 4 + size;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (values[i] != Zip64Marker) continue;
    if (fieldSize < 8) return false;
    uint64_t v = 0;
    for (unsigned b = 8; b-- > 0;) v = v << 8 | field[b];
    values[i] = v;
    field += 8;
    fieldSize -= 8;
  }
  return true;
}
