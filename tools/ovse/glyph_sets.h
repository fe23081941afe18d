// The glyph sets ovse build renders into a Linux package's resource block (layout:
// src/platform/winsys/font_format.h): for exactly the characters the package can show, from
// the fonts installed here (fontconfig finds them, FreeType renders them): DejaVu Sans first,
// then the fonts fontconfig sorts behind it for the characters DejaVu lacks (CJK, Devanagari).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovse {

// Which installed font draws a character, asked of fontconfig once and kept.
class FontChoice {
 public:
  FontChoice();
  ~FontChoice();
  FontChoice(const FontChoice&) = delete;
  FontChoice& operator=(const FontChoice&) = delete;

  // The index of the font for c in Fonts(), or -1 when no installed font has it.
  int FontFor(char32_t c) const;
  bool Has(char32_t c) const { return FontFor(c) >= 0; }

  struct Font {
    std::string file;
    int index = 0;  // the face in a collection (.ttc)
  };
  const std::vector<Font>& Fonts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct GlyphSets {
  std::vector<uint8_t> set1x, set2x;   // decoded items; empty: none
  std::vector<char32_t> noRoom1x, noRoom2x;  // characters past a set's limits, in order
};

// Renders set 0 (the characters above U+00FF among `characters`) and set 1 (Latin-1 and all
// of them at twice the size). `characters`: in the order they matter (the first kept when a
// set runs out of room); those no font has are left out (the warnings name them).
GlyphSets RenderGlyphSets(const FontChoice& fonts, const std::vector<char32_t>& characters);

// The characters of a text as the stub decodes it: UTF-8, a byte outside a well-formed
// sequence as its Latin-1 character.
std::vector<char32_t> DecodeCharacters(const std::string& text);

}  // namespace ovse
