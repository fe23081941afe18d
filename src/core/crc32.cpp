// CRC-32, slicing by eight bytes at a time, or by carry-less multiplication where the
// processor has it.
//
// Crc32Table is the classic one-byte table. Eight further rows are derived from it at start-up
// (8 KiB, built once, never in the image): row k[n] is the CRC register after n followed by k
// zero bytes, so one step folds 8 input bytes with 8 lookups instead of 8 dependent ones. The
// result is bit for bit that of the one-byte loop; the tail runs one byte at a time.
//
// Folding (x86 with PCLMULQDQ, found by cpuid at start-up): the register is XOR-ed into the
// first 16 bytes, and each further 16 bytes are added to the 128 bits so far multiplied by
// x^128 modulo the polynomial, as two carry-less products of its 64-bit halves with
// x^160 and x^96 mod P (bit-reflected, shifted left by one for the product's reflection). The
// 128 bits left are congruent to everything folded, so the CRC of the whole equals the CRC,
// from a zero register, of those 16 bytes followed by the unfolded tail: the table loop below
// runs over these (16 to 31 bytes) instead of a separate reduction.
#include "crc32.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define OVSE_CRC32_FOLDING 1
#endif

uint32_t Crc32Table[256];
bool crc32Folding;

namespace {
uint32_t sliceTable[8][256];

#ifdef OVSE_CRC32_FOLDING
constexpr size_t FoldMinimum = 32;  // below this, folding takes nothing off the table loop

// Folds the whole 16-byte blocks of n >= 16 bytes into rest[0..15] and copies the n % 16 bytes
// behind them to rest[16..]; the CRC of the n bytes from crc is then that of the rest from 0.
// From 64 bytes on, four lanes of 16 bytes each fold 64 bytes further per step (x^544 and
// x^480: the products of one lane do not wait for another's), and are folded into one at the
// end.
#define OVSE_FOLDING_TARGET __attribute__((target("pclmul,sse2")))
#ifdef _WIN32
constexpr bool FourLanes = false;
#else
constexpr bool FourLanes = true;
#endif
OVSE_FOLDING_TARGET inline __m128i load(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }
// x times the constant pair `by` (the lane's distance), plus next.
OVSE_FOLDING_TARGET inline __m128i fold(__m128i x, __m128i by, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, by, 0x00), _mm_clmulepi64_si128(x, by, 0x11)), next);
}

OVSE_FOLDING_TARGET void Fold(const uint8_t* p, size_t n, uint32_t crc, uint8_t* rest) {
  const __m128i k = _mm_set_epi64x(0x0CCAA009Eu /* x^96 */, 0x1751997D0u /* x^160 */);
  __m128i x = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  // Four lanes on Linux; the Windows images fold one lane, for want of room (344 bytes).
  if (FourLanes && n >= 64) {
    const __m128i k4 = _mm_set_epi64x(0x1C6E41596u /* x^480 */, 0x154442BD4u /* x^544 */);
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
      x = fold(x, k4, load(p));
      x1 = fold(x1, k4, load(p + 16));
      x2 = fold(x2, k4, load(p + 32));
      x3 = fold(x3, k4, load(p + 48));
    }
    x = fold(fold(fold(x, k, x1), k, x2), k, x3);
  } else {
    p += 16;
    n -= 16;
  }
  for (; n >= 16; p += 16, n -= 16) x = fold(x, k, load(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  memcpy(rest + 16, p, n);
}
#endif
}  // namespace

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
#ifdef OVSE_CRC32_FOLDING
  unsigned a, b, c, d;
  crc32Folding = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
#endif
}

uint32_t Crc32Update(uint32_t crc, const void* buffer, uint16_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  size_t n = count;
#ifdef OVSE_CRC32_FOLDING
  uint8_t rest[32];
  if (crc32Folding && n >= FoldMinimum) {
    Fold(p, n, crc, rest);
    p = rest;
    n = 16 + n % 16;
    crc = 0;
  }
#endif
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
  return crc;
}
