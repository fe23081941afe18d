// Bitmap fonts made at build time from a free outline font (DejaVu Sans, through FreeType) and
// drawn into a Canvas. Texts are UTF-8; characters from U+0020 to U+00FF are always covered
// (Latin-1, so "®" and "©" show), others when the package's glyph sets hold them
// (font_format.h), anything else draws as '?'.
#pragma once

#include <stdint.h>

#include "display.h"

namespace winsys {

struct BitmapFont;  // generated data; opaque to callers

// The font that best fits a face name and a character height in pixels (the cell height,
// ascent plus descent, of a LOGFONT's negative lfHeight). Every face maps to the one sans
// family; "MS Sans Serif" and "Helv" in the sizes the program uses must be exact fits.
// pixelHeight is the character height, cell height less internal leading, as a negative
// lfHeight gives it (its sign is ignored; 0 gives the dialog size). The fonts:
//   dialog: character height 11 (8 points at 96 dpi), cell 13, average width 6;
//   small:  character height 8 (6 points at 96 dpi), cell 11, average width 5.
// Other heights get the nearest of these; bold is the same glyphs drawn one pixel wider.
const BitmapFont* FindFont(const char* face, int pixelHeight, bool bold);

struct FontMetrics {
  int height;           // ascent + descent, pixels
  int ascent;
  int descent;
  int internalLeading;
  int externalLeading;
  int averageWidth;     // average character width, as dialog units use it
  int maxWidth;
};
FontMetrics GetFontMetrics(const BitmapFont* font);

// Advance width of a UTF-8 text of `bytes` bytes, in pixels.
int TextWidth(const BitmapFont* font, const char* text, int bytes);

// Room for glyph set `set` (0 or 1, font_format.h), kSetBytesMax bytes.
uint8_t* GlyphSetStore(int set);
// Takes the `bytes` decoded into the store as the set, every number checked; false (the set
// then empty, its characters drawn as '?') when they do not form one.
bool TakeGlyphSet(int set, unsigned bytes);

// The fonts FindFont gives from now on: those of scale 1 (the dialog's own sizes) or, when
// the package's 2x set is there, of scale 2 (the heights asked for then are twice as large).
// Returns the scale taken.
int UseFontScale(int scale);
// The scale of the fonts FindFont gives (1 or 2): GetDeviceCaps' dots per inch are 96 times it.
int FontScale();
// The 1x font a font of the 2x set stands for (the same size and weight), or `font` itself:
// the dialog's layout is the 1x font's, each of its pixels `displayScale` pixels.
const BitmapFont* BaseFont(const BitmapFont* font);

// With Utf8TextsFlag a byte that is no part of a well-formed UTF-8 sequence draws as '?';
// without it, as its Latin-1 character.
void SetStrictUtf8(bool strict);

// The terminal cells of the character at text[*at] (0 for a combining mark, 2 for a wide
// one, 1 for any other or unknown), advancing *at past it. Never reads at or beyond `bytes`.
int CharacterCells(const char* text, int bytes, int* at);

// Draws the text with its top-left corner at (x, y), in `color`, only inside `clip`.
void DrawText(const Canvas& canvas, const BitmapFont* font, int x, int y, const char* text,
              int bytes, uint32_t color, const Rect& clip);

}  // namespace winsys
