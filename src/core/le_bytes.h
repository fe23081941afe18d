// Little-endian fields read in place from a package's bytes. The stub runs on little-endian
// processors only (as the ZIP records it reads in place), so a read is one unaligned load.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
