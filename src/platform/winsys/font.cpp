// Font lookup, measuring and drawing over the generated bitmap fonts (layout: font_format.h).
//
// Texts are UTF-8. A well-formed two-byte sequence gives U+0080..U+00FF; any other
// well-formed sequence is a character we have no glyph for and draws as one '?'. A byte that
// is not part of a well-formed sequence is taken as the ANSI (Latin-1) character it encodes,
// so a text patched byte-wise with 0xAE or 0xA9 still shows "®" or "©". Control characters,
// DEL and the C1 controls draw as '?'. Measuring and drawing decode alike, so widths match.
#include "font.h"

#include "font_format.h"

namespace winsys {
namespace {

// The character at text[*at], advancing *at past it. Never reads at or beyond `bytes`.
unsigned NextCharacter(const uint8_t* text, int bytes, int* at) {
  const unsigned lead = text[(*at)++];
  if (lead < 0x80) return lead;
  int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || *at + length - 1 > bytes) return lead;  // stray byte
  for (int i = 0; i < length - 1; ++i)
    if ((text[*at + i] & 0xC0) != 0x80) return lead;
  *at += length - 1;
  return length == 2 ? (lead & 0x1F) << 6 | (text[*at - 1] & 0x3F) : '?';
}

// The glyph of the character at text[*at], advancing *at past it. Kept out of line: its
// callers' loops then stay one path for every kind of character.
__attribute__((noinline)) int NextGlyph(const uint8_t* text, int bytes, int* at) {
  return GlyphIndex(NextCharacter(text, bytes, at));
}

// Where each glyph's pixels start in fontTables.coverage, glyph i of face f at f * kGlyphCount + i;
// the last entry is the total. Summed at first use (the total is never 0 once filled).
uint16_t glyphStarts[kFaceCount * kGlyphCount + 1];

const uint16_t* GlyphStarts() {
  if (glyphStarts[kFaceCount * kGlyphCount] == 0) {
    unsigned total = 0;
    uint16_t* start = glyphStarts;
    for (const FontFace& face : fontTables.faces)
      for (const GlyphBox& g : face.glyphs) {
        *start++ = uint16_t(total);
        total += (g.size >> 4) * (g.size & 15);
      }
    *start = uint16_t(total);
  }
  return glyphStarts;
}

// The level of glyph `index` at (x, y) from the cell's top-left corner at the pen: its box's,
// else its base's, else 0. `starts` are the face's own.
unsigned LevelAt(const FontFace& face, const uint16_t* starts, int index, int x, int y) {
  for (;;) {
    const GlyphBox& g = face.glyphs[index];
    const int width = g.size >> 4, column = x - ((g.place >> 4) - kLeftBias), row = y - (g.place & 15);
    if (column >= 0 && column < width && row >= 0 && row < (g.size & 15)) {
      const unsigned pixel = starts[index] + row * width + column;
      return (fontTables.coverage[pixel * kCoverageBits / 8] >> (pixel * kCoverageBits % 8)) &
             kCoverageMax;
    }
    if (index < kFirstBasedGlyph) return 0;  // bases have no base
    index = face.bases[index - kFirstBasedGlyph];  // 0 (the space) has no pixels
  }
}

// One column past the right edge of a glyph's box, from the pen.
int BoxRight(const GlyphBox& g) { return (g.place >> 4) - kLeftBias + (g.size >> 4); }

uint32_t Blend(uint32_t under, uint32_t color, unsigned level) {
  uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const unsigned a = (under >> shift) & 255, b = (color >> shift) & 255;
    result |= (a * (kCoverageMax - level) + b * level + kCoverageMax / 2) / kCoverageMax
              << shift;
  }
  return result;
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

const BitmapFont* FindFont(const char* /*face*/, int pixelHeight, bool bold) {
  // One family for every face; the nearest character height wins, the larger size on a tie.
  // 0 (the LOGFONT default) is the dialog size, the first in the table.
  // Tables not (yet) unpacked hold no bold font: the first font, empty, then draws nothing.
  if (pixelHeight < 0) pixelHeight = -pixelHeight;
  const BitmapFont* best = &fontTables.fonts[0];
  int bestDistance = 1 << 30;
  for (int i = 0; i < kFontCount; ++i) {
    const BitmapFont* font = &fontTables.fonts[i];
    if ((font->bold != 0) != bold) continue;
    int distance = pixelHeight == 0 ? i : font->characterHeight - pixelHeight;
    if (distance < 0) distance = -distance;
    if (distance < bestDistance) best = font, bestDistance = distance;
  }
  return best;
}

FontMetrics GetFontMetrics(const BitmapFont* font) {
  FontMetrics m;
  m.height = font->height;
  m.ascent = font->ascent;
  m.descent = font->height - font->ascent;
  m.internalLeading = font->height - font->characterHeight;
  m.externalLeading = 0;
  m.averageWidth = font->averageWidth;
  m.maxWidth = font->maxWidth;
  return m;
}

int TextWidth(const BitmapFont* font, const char* text, int bytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  int width = 0;
  for (int at = 0; at < bytes;)
    width += fontTables.faces[font->face].glyphs[NextGlyph(p, bytes, &at)].advance + font->bold;
  return width;
}

void DrawText(const Canvas& canvas, const BitmapFont* font, int x, int y, const char* text,
              int bytes, uint32_t color, const Rect& clip) {
  const int left = Clamp(clip.left, 0, canvas.width), right = Clamp(clip.right, 0, canvas.width);
  const int top = Clamp(clip.top, 0, canvas.height), bottom = Clamp(clip.bottom, 0, canvas.height);
  if (left >= right || top >= bottom) return;
  const FontFace& face = fontTables.faces[font->face];
  const uint16_t* starts = GlyphStarts() + font->face * kGlyphCount;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  for (int at = 0; at < bytes && x - kLeftBias < right;) {  // no later glyph starts left of that
    const int index = NextGlyph(p, bytes, &at);
    const GlyphBox& g = face.glyphs[index];
    // Ink lies in the cell's rows, from the smallest left bearing to the box's right edge or
    // the base's; bold inks one column more (column c also inks column c + 1).
    int inkRight = BoxRight(g);
    if (index >= kFirstBasedGlyph) {
      const int baseRight = BoxRight(face.glyphs[face.bases[index - kFirstBasedGlyph]]);
      if (baseRight > inkRight) inkRight = baseRight;
    }
    inkRight += font->bold;
    for (int row = 0; row < font->height; ++row) {
      const int py = y + row;
      if (py < top || py >= bottom) continue;
      uint32_t* line = canvas.pixels + py * canvas.stride;
      for (int column = -kLeftBias; column < inkRight; ++column) {
        const int px = x + column;
        if (px < left || px >= right) continue;
        unsigned level = LevelAt(face, starts, index, column, row);
        if (font->bold) {
          const unsigned neighbour = LevelAt(face, starts, index, column - 1, row);
          if (neighbour > level) level = neighbour;
        }
        if (level) line[px] = Blend(line[px], color, level);
      }
    }
    x += g.advance + font->bold;
  }
}

}  // namespace winsys
