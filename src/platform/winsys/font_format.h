// The layout of the bitmap fonts that generator/font_generator.cpp writes at build time and
// font.cpp draws. Shared by both, so that the two cannot disagree about a bit.
//
// A font holds the characters U+0020..U+007E and U+00A0..U+00FF (DEL and the C1 controls
// have no picture and draw as '?'). Each glyph is a box of coverage values, 2 bits per pixel
// (0 = background, 3 = full ink), rows top to bottom, packed four pixels to a byte, lowest
// bits first, glyph after glyph with no padding. The box sits in the character cell at
// (left, top) from the cell's top-left corner at the pen position.
//
// A glyph from kFirstBasedGlyph on may name a base glyph (an accented letter its letter):
// inside its box its own levels hold, zeros included; outside the box the base's do, placed
// at the same pen position. A base never has a base itself.
#pragma once

#include <stdint.h>

#include "x11_names.h"

namespace winsys {

constexpr int kCoverageBits = 2;
constexpr int kCoverageMax = (1 << kCoverageBits) - 1;
constexpr int kGlyphCount = 95 + 96;   // 0x20..0x7E, then 0xA0..0xFF
constexpr int kBoxLimit = 15;          // width, height and top fit in 4 bits
constexpr int kLeftBias = 2;           // left bearing stored + 2, so -2..13 fits in 4 bits
constexpr int kFirstBasedGlyph = 95;   // 0xA0 on; their bases are glyphs 1..94

// Glyph index of a character 0..0xFF; those without a glyph map to '?'.
constexpr int GlyphIndex(unsigned c) {
  return c >= 0x20 && c <= 0x7E ? int(c - 0x20)
         : c >= 0xA0 && c <= 0xFF ? int(c - 0xA0 + 95)
                                  : int('?' - 0x20);
}

struct GlyphBox {
  uint8_t advance;  // pixels from this pen position to the next
  uint8_t size;     // width << 4 | height, pixels
  uint8_t place;    // (left + kLeftBias) << 4 | top, pixels
};

// One size's glyphs; the regular and the bold font of the size share them.
struct FontFace {
  GlyphBox glyphs[kGlyphCount];
  uint8_t bases[kGlyphCount - kFirstBasedGlyph];  // base of glyph kFirstBasedGlyph + i, 0: none
};

struct BitmapFont {
  uint8_t height;           // cell height: ascent + descent
  uint8_t ascent;           // cell top to baseline
  uint8_t characterHeight;  // nominal size a LOGFONT's negative height names (height - internal
                            // leading)
  uint8_t averageWidth;     // as dialog units count it, see the generator
  uint8_t maxWidth;         // widest advance
  uint8_t bold;             // 1: drawn one pixel wider (each column also inks its right neighbour)
  uint8_t face;             // index in FontTables::faces
};

constexpr int kFaceCount = 2;
constexpr int kFontCount = 2 * kFaceCount;  // each size regular and bold
constexpr int kCoverageLimit = 2560;        // bytes of packed pixels the tables have room for

// Every table of the fonts in one record of plain bytes without pointers (the image then needs
// no relocations for them). Generated; the tools link it as initialised data, the stub holds
// it packed (kPackedFontTables) and unpacks it at start-up, before anything is shown.
struct FontTables {
  FontFace faces[kFaceCount];
  BitmapFont fonts[kFontCount];      // every font, regular and bold of each size, largest first
  uint8_t coverage[kCoverageLimit];  // every glyph's pixels, packed, glyph after glyph and face
                                     // after face; zeros behind the last
  char x11Names[kX11NamesBytes];     // OVSE_X11_NAMES: packed here, they cost the image less
};
extern FontTables fontTables;

// A glyph set: glyphs that ovse build renders for one package, for exactly the characters it
// can show. Set 0 holds the characters beyond fontTables' (above U+00FF) at the fonts' own
// size; set 1 every character, Latin-1 included, at twice the size (rendered so, not
// doubled), with fonts of its own. Numbers little-endian:
//   0   16-bit  count of characters, at most kSetGlyphsMax
//   2   8-bit   faces, kFaceCount
//   3   8-bit   0
//   4   kFontCount BitmapFont records of 7 bytes (set 1's fonts; face: index in the set)
//   32  count x 32-bit: code point (bits 0..20) | terminal cells (bits 24..25: 0, 1 or 2),
//       strictly ascending
//   then for each face count x kSetBoxBytes: advance, width, height, left (signed), top
//       (signed), pixels from the cell's top-left corner at the pen
//   then every glyph's coverage as in fontTables, glyph after glyph, face after face, and no
//   byte more
// Drawn unshaped, in logical order; a box has no base.
constexpr int kSetCount = 2;
constexpr unsigned kSetGlyphsMax = 1024;
constexpr unsigned kSetBytesMax = 61440;  // decoded; one item of the resource block
constexpr unsigned kSetHeaderBytes = 32;
constexpr unsigned kSetCodeBytes = 4;
constexpr unsigned kSetBoxBytes = 5;
constexpr unsigned kSetCodeMask = 0x1FFFFF;
constexpr int kSetCellsShift = 24;

// fontTables as raw Deflate (RFC 1951), made by the generator.
extern const uint8_t kPackedFontTables[];
extern const unsigned kPackedFontTablesBytes;

}  // namespace winsys
