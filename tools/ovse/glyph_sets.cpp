#include "glyph_sets.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <libdeflate.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "failure.h"
#include "platform/limits.h"
#include "platform/winsys/font_format.h"

namespace ovse {

// ---- which font has a character ----------------------------------------------------------

struct FontChoice::Impl {
  std::vector<Font> fonts;
  std::vector<FcCharSet*> charsets;  // copies, one a font
  mutable std::map<char32_t, int> known;
};

FontChoice::FontChoice() : impl_(std::make_unique<Impl>()) {
  if (!FcInit()) return;  // no fontconfig: no font, every character beyond Latin-1 is warned of
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Book"));
  if (!pattern) return;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // Sorted by closeness to DejaVu Sans, trimmed to the fonts that add characters.
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!sorted) return;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* p = sorted->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    FcBool outline = FcFalse;
    int index = 0;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch)
      continue;
    // Outlines only: they render at both sizes.
    if (FcPatternGetBool(p, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    impl_->fonts.push_back({reinterpret_cast<const char*>(file), index});
    impl_->charsets.push_back(FcCharSetCopy(charset));
  }
  FcFontSetDestroy(sorted);
}

FontChoice::~FontChoice() {
  for (FcCharSet* c : impl_->charsets) FcCharSetDestroy(c);
}

int FontChoice::FontFor(char32_t c) const {
  auto [it, added] = impl_->known.try_emplace(c, -1);
  if (added)
    for (size_t i = 0; i < impl_->charsets.size(); ++i)
      if (FcCharSetHasChar(impl_->charsets[i], c)) {
        it->second = static_cast<int>(i);
        break;
      }
  return it->second;
}

const std::vector<FontChoice::Font>& FontChoice::Fonts() const { return impl_->fonts; }

// ---- rendering ---------------------------------------------------------------------------

namespace {

// The sizes of the built-in fonts (src/platform/winsys/generator), and twice them.
struct Size {
  int pixelsPerEm, cellHeight, characterHeight;
};
constexpr Size kSizes[2][winsys::kFaceCount] = {{{10, 13, 11}, {8, 11, 8}},
                                                {{20, 26, 22}, {16, 22, 16}}};
constexpr double kGamma = 0.7;  // as the built-in fonts

struct Glyph {
  int advance = 0, left = 0, top = 0, width = 0, height = 0;
  std::vector<int> levels;
};

class Rasterizer {
 public:
  explicit Rasterizer(const FontChoice& fonts) : fonts_(fonts) {
    if (FT_Init_FreeType(&library_)) throw Failure("cannot start FreeType");
  }
  ~Rasterizer() {
    for (auto& [key, face] : faces_) FT_Done_Face(face);
    FT_Done_FreeType(library_);
  }

  // The face of font `font` at `pixelsPerEm`.
  FT_Face Face(int font, int pixelsPerEm) {
    auto [it, added] = faces_.try_emplace(font, nullptr);
    if (added) {
      const FontChoice::Font& f = fonts_.Fonts()[static_cast<size_t>(font)];
      if (FT_New_Face(library_, f.file.c_str(), f.index, &it->second)) {
        faces_.erase(it);
        throw Failure("cannot open the font " + f.file);
      }
    }
    if (FT_Set_Pixel_Sizes(it->second, 0, static_cast<FT_UInt>(pixelsPerEm)))
      throw Failure("cannot size the font " + fonts_.Fonts()[static_cast<size_t>(font)].file);
    return it->second;
  }

  // The baseline from the cell's top as the built-in fonts place it: the cell split as the
  // first font (DejaVu Sans) splits its own line.
  int Ascent(const Size& size) {
    FT_Face face = Face(0, size.pixelsPerEm);
    const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    const int descent = static_cast<int>(-face->size->metrics.descender >> 6);
    return ascent + (size.cellHeight - ascent - descent + 1) / 2;
  }

  // Renders c (whose font is `font`), its box trimmed to the pixels with ink inside the cell.
  Glyph Render(int font, char32_t c, const Size& size, int ascent) {
    FT_Face face = Face(font, size.pixelsPerEm);
    Glyph g;
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP)) return g;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    g.advance = std::clamp(static_cast<int>((slot->advance.x + 32) >> 6), 0, 255);
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
    const int rows = static_cast<int>(bitmap.rows), columns = static_cast<int>(bitmap.width);
    const int cellTop = ascent - slot->bitmap_top;
    std::vector<int> level(static_cast<size_t>(rows) * columns, 0);
    int x0 = columns, x1 = -1, y0 = rows, y1 = -1;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) {
        const double coverage = bitmap.buffer[y * bitmap.pitch + x] / 255.0;
        int l = static_cast<int>(std::lround(std::pow(coverage, kGamma) * winsys::kCoverageMax));
        // Rows outside the cell cannot be drawn; columns past what a box can say neither.
        const int left = slot->bitmap_left + x;
        if (cellTop + y < 0 || cellTop + y >= size.cellHeight || left < -128 || left > 127) l = 0;
        level[static_cast<size_t>(y) * columns + x] = l;
        if (l) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    if (x1 < 0) return g;
    x1 = std::min(x1, x0 + 254);
    g.left = slot->bitmap_left + x0;
    g.top = cellTop + y0;
    g.width = x1 - x0 + 1;
    g.height = y1 - y0 + 1;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) g.levels.push_back(level[static_cast<size_t>(y) * columns + x]);
    return g;
  }

 private:
  const FontChoice& fonts_;
  FT_Library library_ = nullptr;
  std::map<int, FT_Face> faces_;
};

// Terminal cells as the C library's UTF-8 locale counts them (2 for wide, 0 for combining).
int CellsOf(char32_t c) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (!utf8) return 1;
  locale_t previous = uselocale(utf8);
  int cells = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return cells < 0 || cells > 2 ? 1 : cells;
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// One set's item: `codes` ascending, each with its font; scale 1 or 2.
std::vector<uint8_t> Encode(Rasterizer& r, const std::vector<std::pair<char32_t, int>>& codes,
                            int scale) {
  const Size* sizes = kSizes[scale - 1];
  std::vector<std::vector<Glyph>> faces(winsys::kFaceCount);
  winsys::BitmapFont fonts[winsys::kFontCount] = {};
  for (int face = 0; face < winsys::kFaceCount; ++face) {
    const Size& size = sizes[face];
    const int ascent = r.Ascent(size);
    int maxWidth = 0;
    for (auto [c, font] : codes) {
      faces[face].push_back(r.Render(font, c, size, ascent));
      maxWidth = std::max(maxWidth, faces[face].back().advance);
    }
    // Average width as dialog units measure it: the 52 letters' width / 26, halved, rounded.
    int letters = 0;
    for (char32_t c = 'A'; c <= 'Z'; ++c)
      for (char32_t letter : {c, static_cast<char32_t>(c + 32)}) {
        FT_Face f = r.Face(0, size.pixelsPerEm);
        if (!FT_Load_Char(f, letter, FT_LOAD_TARGET_LIGHT))
          letters += static_cast<int>((f->glyph->advance.x + 32) >> 6);
      }
    const int average = (letters / 26 + 1) / 2;
    for (int bold = 0; bold < 2; ++bold)
      fonts[face * 2 + bold] = {static_cast<uint8_t>(size.cellHeight), static_cast<uint8_t>(ascent),
                                static_cast<uint8_t>(size.characterHeight),
                                static_cast<uint8_t>(average + bold),
                                static_cast<uint8_t>(std::min(maxWidth + bold, 255)),
                                static_cast<uint8_t>(bold), static_cast<uint8_t>(face)};
  }
  std::vector<uint8_t> out;
  Put16(out, static_cast<unsigned>(codes.size()));
  out.push_back(winsys::kFaceCount);
  out.push_back(0);
  const uint8_t* f = reinterpret_cast<const uint8_t*>(fonts);
  out.insert(out.end(), f, f + sizeof fonts);
  out.resize(winsys::kSetHeaderBytes, 0);
  for (auto [c, font] : codes) {
    const uint32_t word = static_cast<uint32_t>(c) | static_cast<uint32_t>(CellsOf(c)) << winsys::kSetCellsShift;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
  }
  for (const auto& glyphs : faces)
    for (const Glyph& g : glyphs)
      for (int v : {g.advance, g.width, g.height, g.left & 255, g.top & 255})
        out.push_back(static_cast<uint8_t>(v));
  size_t pixel = 0, at = out.size();
  for (const auto& glyphs : faces)
    for (const Glyph& g : glyphs)
      for (int level : g.levels) {
        const size_t bit = pixel++ * winsys::kCoverageBits;
        if (at + bit / 8 >= out.size()) out.push_back(0);
        out[at + bit / 8] |= static_cast<uint8_t>(level << (bit % 8));
      }
  return out;
}

size_t PackedBytes(const std::vector<uint8_t>& item) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(12);
  if (!c) throw Failure("out of memory");
  std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(c, item.size()));
  size_t n = libdeflate_deflate_compress(c, item.data(), item.size(), packed.data(), packed.size());
  libdeflate_free_compressor(c);
  return n;
}

// The set of `wanted` (in order of importance) that fits the stub's limits: at most
// kSetGlyphsMax characters, kSetBytesMax decoded and one data block packed; what is left
// over goes to *noRoom. `always`: characters that come first whatever `wanted` says.
std::vector<uint8_t> FittingSet(Rasterizer& r, const FontChoice& fonts,
                                const std::vector<char32_t>& always,
                                const std::vector<char32_t>& wanted, int scale,
                                std::vector<char32_t>* noRoom) {
  std::vector<char32_t> order = always;
  order.insert(order.end(), wanted.begin(), wanted.end());
  size_t keep = std::min<size_t>(order.size(), winsys::kSetGlyphsMax);
  for (;;) {
    std::vector<std::pair<char32_t, int>> codes;
    for (size_t i = 0; i < keep; ++i) codes.emplace_back(order[i], fonts.FontFor(order[i]));
    std::sort(codes.begin(), codes.end());
    std::vector<uint8_t> item = Encode(r, codes, scale);
    if (keep <= always.size() ||
        (item.size() <= winsys::kSetBytesMax && PackedBytes(item) <= DataBlockBytes)) {
      noRoom->assign(order.begin() + static_cast<long>(keep), order.end());
      return item;
    }
    // Over: drop a share of what is over, at least one character, and try again.
    const size_t over = item.size() > winsys::kSetBytesMax ? item.size() - winsys::kSetBytesMax : 0;
    size_t drop = std::max<size_t>(1, over / 64);
    keep = std::max(always.size(), keep > drop ? keep - drop : 0);
  }
}

}  // namespace

GlyphSets RenderGlyphSets(const FontChoice& fonts, const std::vector<char32_t>& characters) {
  GlyphSets sets;
  if (fonts.Fonts().empty()) return sets;
  std::vector<char32_t> beyond;  // above U+00FF, some font has it, each once in order
  std::set<char32_t> seen;
  for (char32_t c : characters)
    if (c > 0xFF && c <= 0x10FFFF && fonts.Has(c) && seen.insert(c).second) beyond.push_back(c);
  std::vector<char32_t> latin1;
  for (char32_t c = 0x20; c <= 0xFF; ++c)
    if ((c <= 0x7E || c >= 0xA0) && fonts.Has(c)) latin1.push_back(c);
  Rasterizer r(fonts);
  if (!beyond.empty()) sets.set1x = FittingSet(r, fonts, {}, beyond, 1, &sets.noRoom1x);
  sets.set2x = FittingSet(r, fonts, latin1, beyond, 2, &sets.noRoom2x);
  return sets;
}

}  // namespace ovse
