// Text helpers of the lstr… family, a bounded wsprintf, and the character-set conversions
// (identities: OEM and ANSI are both UTF-8 on Linux).
#include <stdarg.h>
#include <string.h>

#include "../platform.h"

namespace plat {

char* lstrcpy(char* dest, const char* src) {
  memmove(dest, src, strlen(src) + 1);
  return dest;
}

char* lstrcpyn(char* dest, const char* src, unsigned size) {
  if (size == 0) return dest;
  size_t n = 0;
  while (n < size - 1 && src[n]) ++n;
  memmove(dest, src, n);
  dest[n] = 0;
  return dest;
}

char* lstrcat(char* dest, const char* src) {
  lstrcpy(dest + strlen(dest), src);
  return dest;
}

unsigned lstrlen(const char* text) { return text ? static_cast<unsigned>(strlen(text)) : 0; }

int lstrcmpi(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca - 'A' < 26u) ca |= 0x20;
    if (cb - 'A' < 26u) cb |= 0x20;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// No floating-point conversions: with general registers only, the variadic prologue saves no
// vector registers (64 bytes of the stub).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define OVSE_GENERAL_REGS_ONLY __attribute__((target("general-regs-only")))
#else
#define OVSE_GENERAL_REGS_ONLY
#endif
// Each step of the format writes, through the one bounded store below: a run of padding
// (pad times padChar), then count characters from piece. A conversion only sets these up.
OVSE_GENERAL_REGS_ONLY int wsprintf(char* out, size_t size, const char* format, ...) {
  if (size == 0) return 0;
  size_t len = 0;
  va_list args;
  va_start(args, format);
  for (const char* p = format; *p; ++p) {
    char digits[24];  // a number's text, written from its end; or an unknown conversion
    const char* piece = p;
    size_t count = 1;
    unsigned pad = 0;
    char padChar = ' ';
    if (*p == '%') {
      ++p;
      bool zeroPad = false;
      if (*p == '0') {
        zeroPad = true;
        ++p;
      }
      unsigned width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<unsigned>(*p++ - '0');
      bool isLong = false;
      if (*p == 'l') {
        isLong = true;
        ++p;
      }
      const char conversion = *p;
      piece = p;  // '%%' writes the second '%'
      if (conversion == 's') {
        piece = va_arg(args, const char*);
        if (!piece) piece = "";
        count = strlen(piece);
      } else if (conversion == 'c' || conversion == 'd' || conversion == 'u' || conversion == 'x') {
        // One fetch for every integer conversion keeps a single copy of va_arg's code.
        long v;
        if (isLong) {
          v = va_arg(args, long);
        } else {
          v = va_arg(args, int);
          if (conversion == 'u' || conversion == 'x') v = static_cast<unsigned>(v);
        }
        char* end = digits + sizeof digits;
        char* d = end;
        if (conversion == 'c') {
          *--d = static_cast<char>(v);
        } else {
          const bool negative = conversion == 'd' && v < 0;
          unsigned long value = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
          const unsigned base = conversion == 'x' ? 16 : 10;
          do {
            *--d = "0123456789abcdef"[value % base];
            value /= base;
          } while (value != 0);
          unsigned total = static_cast<unsigned>(end - d) + (negative ? 1 : 0);
          if (total < width) pad = width - total;
          if (negative) {
            if (zeroPad) {
              // The sign goes before the zeros: written here, as the padding's first step.
              if (len + 1 < size) out[len++] = '-';
            } else {
              *--d = '-';
            }
          }
          if (zeroPad) padChar = '0';
        }
        piece = d;
        count = static_cast<size_t>(end - d);
      } else if (conversion == 0) {
        --p;  // a lone '%' at the end: stop at the terminator
        count = 0;
      } else if (conversion != '%') {
        digits[0] = '%';  // an unknown conversion is copied as it stands
        digits[1] = conversion;
        piece = digits;
        count = 2;
      }
    }
    for (; pad; --pad)
      if (len + 1 < size) out[len++] = padChar;
    for (; count; --count, ++piece)
      if (len + 1 < size) out[len++] = *piece;
  }
  va_end(args);
  out[len] = 0;
  return static_cast<int>(len);
}

void OemToAnsi(const char* src, char* dest) {
  if (src != dest) lstrcpy(dest, src);
}
void AnsiToOem(const char* src, char* dest) {
  if (src != dest) lstrcpy(dest, src);
}
void OemToAnsiBuff(const char* src, char* dest, unsigned count) {
  if (src != dest) memmove(dest, src, count);
}

}  // namespace plat
