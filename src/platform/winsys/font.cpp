// Font lookup, measuring and drawing over the generated bitmap fonts and the package's glyph
// sets (layout: font_format.h).
//
// Texts are UTF-8. A well-formed sequence gives its character: U+0080..U+00FF from the
// built-in fonts, any other from the glyph sets, '?' when they lack it. A byte that is not
// part of a well-formed sequence is taken as the ANSI (Latin-1) character it encodes, so a
// text patched byte-wise with 0xAE or 0xA9 still shows "®" or "©"; with Utf8TextsFlag it
// draws as '?'. Control characters, DEL and the C1 controls draw as '?'. Measuring and
// drawing decode alike, so widths match.
#include "font.h"

#include <string.h>

#include "font_format.h"

namespace winsys {
namespace {

static_assert((kFaceCount & (kFaceCount - 1)) == 0, "a mask keeps a face index in range");

bool strictUtf8;

// The character at text[*at], advancing *at past it. Never reads at or beyond `bytes`.
unsigned NextCharacter(const uint8_t* text, int bytes, int* at) {
  const unsigned lead = text[(*at)++];
  if (lead < 0x80) return lead;
  const unsigned stray = strictUtf8 ? '?' : lead;
  int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || *at + length - 1 > bytes) return stray;
  unsigned c = lead & (0x7F >> length);
  for (int i = 0; i < length - 1; ++i) {
    const unsigned next = text[*at + i];
    if ((next & 0xC0) != 0x80) return stray;
    c = c << 6 | (next & 0x3F);
  }
  *at += length - 1;
  // Overlong forms, surrogates and what lies beyond U+10FFFF are no characters: one '?'.
  if (c < (length == 3 ? 0x800u : length == 4 ? 0x10000u : 0) || c > 0x10FFFF ||
      (c >= 0xD800 && c < 0xE000))
    return '?';
  return c;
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

// A glyph set as TakeGlyphSet found it; count 0: none.
struct GlyphSet {
  const uint8_t* codes;
  const uint8_t* boxes;
  const uint8_t* coverage;
  unsigned count;
  uint32_t starts[kFaceCount * kSetGlyphsMax + 1];  // as glyphStarts, face after face
};
uint8_t setStores[kSetCount][kSetBytesMax];
GlyphSet sets[kSetCount];
BitmapFont scaledFonts[kFontCount];  // set 1's, their faces counted from kFaceCount
int fontScale = 1;
int wantedScale = 1;  // the display's, kept for a 2x set taken after it was chosen

// A box of pixels in a coverage table, from the cell's top-left corner at the pen.
struct Box {
  int left, top, width, height;
  const uint8_t* coverage;
  uint32_t start;  // its first pixel in `coverage`
};
struct Glyph {
  int advance;
  Box own, base;  // where the own box has no pixel, the base's are drawn; width 0: none
};

unsigned Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24; }

// The index of character c in the set, or -1.
int FindInSet(const GlyphSet& s, unsigned c) {
  int low = 0, high = int(s.count) - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const unsigned code = Get32(s.codes + middle * kSetCodeBytes) & kSetCodeMask;
    if (code == c) return middle;
    if (code < c) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

// Glyph `index` of face `face` in the set.
void SetGlyph(const GlyphSet& s, int face, int index, Glyph* g) {
  const unsigned at = unsigned(face) * s.count + unsigned(index);
  const uint8_t* box = s.boxes + at * kSetBoxBytes;
  g->advance = box[0];
  g->own = Box{int8_t(box[3]), int8_t(box[4]), box[1], box[2], s.coverage, s.starts[at]};
}

// Glyph `index` of the built-in tables' face `face`, with its base.
void TableGlyph(int face, int index, Glyph* g) {
  const FontFace& f = fontTables.faces[face];
  const uint16_t* starts = GlyphStarts() + face * kGlyphCount;
  for (Box* box = &g->own;; box = &g->base) {
    const GlyphBox& b = f.glyphs[index];
    *box = Box{(b.place >> 4) - kLeftBias, b.place & 15, b.size >> 4, b.size & 15,
               fontTables.coverage, starts[index]};
    if (box == &g->own) g->advance = b.advance;
    if (box == &g->base || index < kFirstBasedGlyph) break;  // bases have no base
    index = f.bases[index - kFirstBasedGlyph];  // 0 (the space) has no pixels
  }
}

// The glyph that draws character c in `font`: the built-in tables' for Latin-1, set 0's for
// others at scale 1; set 1's at scale 2. '?' for a character neither has.
__attribute__((noinline)) Glyph GlyphOf(const BitmapFont* font, unsigned c) {
  Glyph g{};
  if (font->face >= kFaceCount) {  // set 1's fonts, or a face no table has
    const GlyphSet& s = sets[1];
    int index = FindInSet(s, c);
    if (index < 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) index = FindInSet(s, '?');
    // Faces from the tables' fonts are not checked: the mask keeps any in the set.
    if (index >= 0) SetGlyph(s, (font->face - kFaceCount) & (kFaceCount - 1), index, &g);
    return g;
  }
  if (c > 0xFF) {
    const int index = FindInSet(sets[0], c);
    if (index >= 0) {
      SetGlyph(sets[0], font->face, index, &g);
      return g;
    }
  }
  TableGlyph(font->face, GlyphIndex(c), &g);
  return g;
}

// The level of the glyph at (x, y) from the cell's top-left corner at the pen: its own box's,
// else its base's, else 0.
unsigned LevelAt(const Glyph& g, int x, int y) {
  for (const Box* b = &g.own;; b = &g.base) {
    const int column = x - b->left, row = y - b->top;
    if (column >= 0 && column < b->width && row >= 0 && row < b->height) {
      const uint32_t pixel = b->start + uint32_t(row * b->width + column);
      return (b->coverage[pixel * kCoverageBits / 8] >> (pixel * kCoverageBits % 8)) & kCoverageMax;
    }
    if (b == &g.base) return 0;
  }
}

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
  const BitmapFont* fonts = fontScale == 2 ? scaledFonts : fontTables.fonts;
  const BitmapFont* best = &fonts[0];
  int bestDistance = 1 << 30;
  for (int i = 0; i < kFontCount; ++i) {
    const BitmapFont* font = &fonts[i];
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
  for (int at = 0; at < bytes;) width += GlyphOf(font, NextCharacter(p, bytes, &at)).advance + font->bold;
  return width;
}

void DrawText(const Canvas& canvas, const BitmapFont* font, int x, int y, const char* text,
              int bytes, uint32_t color, const Rect& clip) {
  const int left = Clamp(clip.left, 0, canvas.width), right = Clamp(clip.right, 0, canvas.width);
  const int top = Clamp(clip.top, 0, canvas.height), bottom = Clamp(clip.bottom, 0, canvas.height);
  if (left >= right || top >= bottom) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  // No glyph reaches further left of its pen than a signed byte: no later one starts left of that.
  for (int at = 0; at < bytes && x - 128 < right;) {
    const Glyph g = GlyphOf(font, NextCharacter(p, bytes, &at));
    // Ink lies in the cell's rows, in the columns of the boxes; bold inks one column more
    // (column c also inks column c + 1).
    int inkLeft = g.own.left, inkRight = g.own.left + g.own.width;
    if (g.base.width) {
      if (g.base.left < inkLeft) inkLeft = g.base.left;
      if (g.base.left + g.base.width > inkRight) inkRight = g.base.left + g.base.width;
    }
    inkRight += font->bold;
    for (int row = 0; row < font->height; ++row) {
      const int py = y + row;
      if (py < top || py >= bottom) continue;
      uint32_t* line = canvas.pixels + py * canvas.stride;
      for (int column = inkLeft; column < inkRight; ++column) {
        const int px = x + column;
        if (px < left || px >= right) continue;
        unsigned level = LevelAt(g, column, row);
        if (font->bold) {
          const unsigned neighbour = LevelAt(g, column - 1, row);
          if (neighbour > level) level = neighbour;
        }
        if (level) line[px] = Blend(line[px], color, level);
      }
    }
    x += g.advance + font->bold;
  }
}

uint8_t* GlyphSetStore(int set) { return setStores[set]; }

bool TakeGlyphSet(int set, unsigned bytes) {
  GlyphSet& s = sets[set];
  s.count = 0;
  if (set == 1) fontScale = 1;
  const uint8_t* d = setStores[set];
  if (bytes < kSetHeaderBytes || bytes > kSetBytesMax) return false;
  const unsigned count = d[0] | d[1] << 8;
  if (count > kSetGlyphsMax || d[2] != kFaceCount) return false;
  const unsigned fixed = kSetHeaderBytes + count * (kSetCodeBytes + kFaceCount * kSetBoxBytes);
  if (fixed > bytes) return false;
  const uint8_t* codes = d + kSetHeaderBytes;
  const uint8_t* boxes = codes + count * kSetCodeBytes;
  for (unsigned i = 1; i < count; ++i)
    if ((Get32(codes + i * kSetCodeBytes) & kSetCodeMask) <= (Get32(codes + (i - 1) * kSetCodeBytes) & kSetCodeMask))
      return false;
  uint32_t total = 0;  // at most kFaceCount * kSetGlyphsMax * 255 * 255 pixels: no overflow
  for (unsigned i = 0; i < kFaceCount * count; ++i) {
    s.starts[i] = total;
    total += uint32_t(boxes[i * kSetBoxBytes + 1]) * boxes[i * kSetBoxBytes + 2];
  }
  if (fixed + (total * kCoverageBits + 7) / 8 != bytes) return false;
  if (set == 1) {
    memcpy(scaledFonts, d + 4, sizeof scaledFonts);
    for (BitmapFont& f : scaledFonts) {
      if (f.face >= kFaceCount || f.bold > 1) return false;
      f.face += kFaceCount;
    }
  }
  s.codes = codes;
  s.boxes = boxes;
  s.coverage = boxes + kFaceCount * count * kSetBoxBytes;
  s.count = count;
  if (set == 1) UseFontScale(wantedScale);
  return true;
}

int UseFontScale(int scale) {
  wantedScale = scale;
  return fontScale = scale == 2 && sets[1].count ? 2 : 1;
}

int FontScale() { return fontScale; }

const BitmapFont* BaseFont(const BitmapFont* font) {
  return font >= scaledFonts && font < scaledFonts + kFontCount ? &fontTables.fonts[font - scaledFonts] : font;
}

void SetStrictUtf8(bool strict) { strictUtf8 = strict; }

int CharacterCells(const char* text, int bytes, int* at) {
  const unsigned c = NextCharacter(reinterpret_cast<const uint8_t*>(text), bytes, at);
  const int index = c > 0xFF ? FindInSet(sets[0], c) : -1;
  return index < 0 ? 1 : Get32(sets[0].codes + index * kSetCodeBytes) >> kSetCellsShift & 3;
}

}  // namespace winsys
