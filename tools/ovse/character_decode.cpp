#include "glyph_sets.h"

namespace ovse {

std::vector<char32_t> DecodeCharacters(const std::string& text) {
  std::vector<char32_t> out;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned lead = static_cast<unsigned char>(text[i++]);
    char32_t c = lead;
    if (lead >= 0x80) {
      const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
      bool formed = length != 0 && i + length - 1 <= n;
      for (size_t k = 0; formed && k + 1 < length; ++k)
        formed = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (formed) {
        c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t k = 0; k + 1 < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length - 1;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace ovse
