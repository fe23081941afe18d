// CP437 to UTF-8. The table holds the Unicode code point of each byte 0x80..0xFF; every one
// lies in the Basic Multilingual Plane, so a character needs at most 3 bytes of UTF-8.
#include "charset.h"

#include <stdint.h>

namespace {
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

unsigned Utf8Length(uint16_t codePoint) { return codePoint < 0x800 ? 2 : 3; }
}  // namespace

bool IsWellFormedUtf8(const char* name) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
  while (*p) {
    uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    unsigned extra;
    uint32_t c;
    if (b >= 0xC2 && b <= 0xDF) { extra = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { extra = 2; c = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { extra = 3; c = b & 0x07; }
    else return false;
    for (unsigned i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;  // also stops at the NUL
      c = c << 6 | (p[i] & 0x3F);
    }
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    p += extra + 1;
  }
  return true;
}

bool Cp437ToUtf8(char* name, unsigned size) {
  unsigned in = 0, out = 0;
  for (; name[in]; ++in) {
    uint8_t b = static_cast<uint8_t>(name[in]);
    out += b < 0x80 ? 1 : Utf8Length(kCp437High[b - 0x80]);
  }
  if (out == in) return true;        // 7-bit ASCII: nothing to do
  if (out + 1 > size) return false;  // the name and its NUL must fit
  // Back to front, so that every byte is read before its place is overwritten.
  name[out] = 0;
  while (in > 0) {
    uint8_t b = static_cast<uint8_t>(name[--in]);
    if (b < 0x80) {
      name[--out] = static_cast<char>(b);
      continue;
    }
    uint16_t c = kCp437High[b - 0x80];
    if (c < 0x800) {
      name[--out] = static_cast<char>(0x80 | (c & 0x3F));
      name[--out] = static_cast<char>(0xC0 | (c >> 6));
    } else {
      name[--out] = static_cast<char>(0x80 | (c & 0x3F));
      name[--out] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      name[--out] = static_cast<char>(0xE0 | (c >> 12));
    }
  }
  return true;
}

const char* FindUnicodePath(const uint8_t* extra, unsigned extraLength, uint32_t headerNameCrc, unsigned* length) {
  // Every block is a 16-bit id and a 16-bit size, little-endian, then its size in bytes.
  for (unsigned at = 0; extraLength - at >= 4;) {
    const uint8_t* block = extra + at;
    unsigned size = block[2] | block[3] << 8;
    if (size > extraLength - at - 4) return nullptr;
    // The CRC's bytes are read only inside a block long enough to hold them.
    if (block[0] == 0x75 && block[1] == 0x70 && size > 5 && block[4] == 1 &&
        (block[5] | block[6] << 8 | block[7] << 16 | static_cast<uint32_t>(block[8]) << 24) == headerNameCrc) {
      *length = size - 5;
      return reinterpret_cast<const char*>(block + 9);
    }
    at += 4 + size;
  }
  return nullptr;
}
