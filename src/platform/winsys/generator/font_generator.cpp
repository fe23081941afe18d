// Build-time host tool: rasterizes an outline font (DejaVu Sans) with FreeType into the bitmap
// fonts the window system draws with, in the layout of font_format.h, and writes them as three
// C++ sources: the tables as initialised data (the tools'), the tables as raw Deflate at
// libdeflate's level 12 (the stub's, which unpacks them at start-up), and the stub's empty
// record to unpack them into.
//
//   font_generator <font.ttf> <tables.cpp> <packed.cpp> <store.cpp>
//
// Two sizes, each also as a bold variant (same glyphs, drawn one pixel wider):
//   dialog font: 10 pixels per em, cell 13 = ascent 10 + descent 3, average width 6; the
//                classic metrics of an 8-point dialog face at 96 dpi (character height 11,
//                4 horizontal dialog units = 6 px, 8 vertical = 13 px).
//   small font:   8 pixels per em, cell 11 = ascent 9 + descent 2; a 6-point face at 96 dpi
//                (character height 8), with room above capitals for their accents.
// Glyphs are anti-aliased with light hinting (vertical only, which keeps the outline's shapes),
// then coverage is lifted by a gamma of 0.7 (thin stems stay visible when blended in sRGB) and
// quantized to kCoverageBits. A Latin-1 glyph that differs from some ASCII glyph only inside a
// smaller box (an accented letter and its base) is stored as that base plus the box.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../font_format.h"

namespace {

struct FontSize {
  const char* name;
  int pixelsPerEm;
  int cellHeight;
  int characterHeight;  // nominal: what a LOGFONT's negative height asks for
};
constexpr FontSize kSizes[] = {{"dialog", 10, 13, 11}, {"small", 8, 11, 8}};
constexpr double kGamma = 0.7;

struct Glyph {
  int advance = 0, left = 0, top = 0, width = 0, height = 0;
  std::vector<int> levels;  // width * height coverage levels
  int base = 0;             // glyph index drawn under this box; 0: none

  // The level at (x, y) from the cell's top-left corner at the pen, by this box alone.
  int LevelAt(int x, int y) const {
    x -= left, y -= top;
    return x >= 0 && x < width && y >= 0 && y < height ? levels[y * width + x] : 0;
  }
};

// Cell columns that glyph boxes can reach, from the smallest left bearing to the widest box.
constexpr int kFirstColumn = -winsys::kLeftBias;
constexpr int kLastColumn = winsys::kBoxLimit - winsys::kLeftBias + winsys::kBoxLimit;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "font_generator: %s\n", why.c_str());
  std::exit(1);
}

unsigned CharacterOf(int index) { return index < 95 ? 0x20 + index : 0xA0 + (index - 95); }

// Renders one character and trims its box to the pixels that carry ink after quantization.
Glyph Render(FT_Face face, unsigned c, int ascent, int cellHeight, int* clippedPixels) {
  if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT))
    Fail("cannot render U+" + std::to_string(c));
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0) Fail("unexpected pixel mode");
  Glyph g;
  g.advance = int((slot->advance.x + 32) >> 6);
  const int rows = int(bitmap.rows), columns = int(bitmap.width);
  std::vector<int> level(std::size_t(rows) * columns, 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      const double coverage = bitmap.buffer[y * bitmap.pitch + x] / 255.0;
      level[y * columns + x] = int(std::lround(std::pow(coverage, kGamma) * winsys::kCoverageMax));
    }
  // Rows outside the cell cannot be drawn (a tall accent at a small size): drop them.
  const int cellTop = ascent - slot->bitmap_top;
  int x0 = columns, x1 = -1, y0 = rows, y1 = -1;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      if (!level[y * columns + x]) continue;
      if (cellTop + y < 0 || cellTop + y >= cellHeight) {
        ++*clippedPixels;
        level[y * columns + x] = 0;
        continue;
      }
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  if (x1 < 0) return g;  // no ink: a space
  g.left = slot->bitmap_left + x0;
  g.top = cellTop + y0;
  g.width = x1 - x0 + 1;
  g.height = y1 - y0 + 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) g.levels.push_back(level[y * columns + x]);
  return g;
}

bool FitsTheBoxFormat(const Glyph& g) {
  return g.width <= winsys::kBoxLimit && g.height <= winsys::kBoxLimit &&
         g.top <= winsys::kBoxLimit && g.left >= -winsys::kLeftBias &&
         g.left + winsys::kLeftBias <= winsys::kBoxLimit;
}

// The glyph as the base `base` under the box of every pixel where the two differ (levels
// there, zeros included, replace the base's), when that box holds fewer pixels than the
// glyph's own; otherwise the glyph unchanged.
Glyph OverBase(const Glyph& g, const Glyph& base, int baseIndex, int cellHeight) {
  int x0 = kLastColumn, x1 = kFirstColumn - 1, y0 = cellHeight, y1 = -1;
  for (int y = 0; y < cellHeight; ++y)
    for (int x = kFirstColumn; x <= kLastColumn; ++x)
      if (g.LevelAt(x, y) != base.LevelAt(x, y))
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  Glyph over;
  over.advance = g.advance;
  over.base = baseIndex;
  if (x1 >= x0) {
    over.left = x0, over.top = y0, over.width = x1 - x0 + 1, over.height = y1 - y0 + 1;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) over.levels.push_back(g.LevelAt(x, y));
  }
  if (!FitsTheBoxFormat(over) || over.levels.size() >= g.levels.size()) return g;
  return over;
}

// What the drawing code sees at (x, y): the glyph's box, else its base's.
int DrawnLevel(const std::vector<Glyph>& glyphs, const Glyph& g, int x, int y) {
  const bool inBox = x >= g.left && x < g.left + g.width && y >= g.top && y < g.top + g.height;
  return inBox || !g.base ? g.LevelAt(x, y) : glyphs[g.base].LevelAt(x, y);
}

struct FontOut {
  FontSize size;
  int ascent = 0, averageWidth = 0, maxWidth = 0, pixels = 0, clippedPixels = 0;
  std::vector<Glyph> glyphs;
};

FontOut Rasterize(FT_Face face, const FontSize& size) {
  if (FT_Set_Pixel_Sizes(face, 0, size.pixelsPerEm)) Fail("cannot set the size");
  FontOut font{size};
  // Hinted metrics are whole pixels: split the cell as the face splits its own line.
  const int ascent = int(face->size->metrics.ascender >> 6);
  const int descent = int(-face->size->metrics.descender >> 6);
  font.ascent = ascent + (size.cellHeight - ascent - descent + 1) / 2;
  for (int i = 0; i < winsys::kGlyphCount; ++i) {
    Glyph g = Render(face, CharacterOf(i), font.ascent, size.cellHeight, &font.clippedPixels);
    if (!FitsTheBoxFormat(g) || g.advance > 255)
      Fail("glyph U+" + std::to_string(CharacterOf(i)) + " does not fit the box format");
    font.maxWidth = std::max(font.maxWidth, g.advance);
    font.glyphs.push_back(std::move(g));
  }
  // Latin-1 glyphs over the ASCII glyph that leaves the smallest box (the first on a tie);
  // a base is never itself drawn over another, so drawing looks one level deep only.
  for (int i = winsys::kFirstBasedGlyph; i < winsys::kGlyphCount; ++i) {
    const Glyph whole = font.glyphs[i];
    for (int base = 1; base < winsys::kFirstBasedGlyph; ++base) {
      Glyph over = OverBase(whole, font.glyphs[base], base, size.cellHeight);
      if (over.levels.size() < font.glyphs[i].levels.size()) font.glyphs[i] = std::move(over);
    }
    for (int y = 0; y < size.cellHeight; ++y)
      for (int x = kFirstColumn; x <= kLastColumn; ++x)
        if (DrawnLevel(font.glyphs, font.glyphs[i], x, y) != whole.LevelAt(x, y))
          Fail("glyph U+" + std::to_string(CharacterOf(i)) + " changed over its base");
  }
  for (const Glyph& g : font.glyphs) font.pixels += g.width * g.height;
  // Average width as dialog units measure it: the 52 letters' width / 26, halved, rounded.
  int letters = 0;
  for (unsigned c = 'A'; c <= 'Z'; ++c)
    letters += font.glyphs[winsys::GlyphIndex(c)].advance +
               font.glyphs[winsys::GlyphIndex(c + 32)].advance;
  font.averageWidth = (letters / 26 + 1) / 2;
  return font;
}

// The tables as the stub holds them: one FontTables record (font_format.h).
winsys::FontTables Tables(const std::vector<FontOut>& fonts, std::size_t* coverageBytes) {
  if (fonts.size() != winsys::kFaceCount) Fail("the face count does not match font_format.h");
  winsys::FontTables tables{};
  std::memcpy(tables.x11Names, OVSE_X11_NAMES, sizeof tables.x11Names);
  std::size_t p = 0;  // pixels so far, every face's
  for (const FontOut& f : fonts)
    for (const Glyph& g : f.glyphs)
      for (int level : g.levels) {
        const std::size_t bit = p++ * winsys::kCoverageBits;
        if (bit / 8 >= sizeof tables.coverage)
          Fail("the glyphs need more than kCoverageLimit bytes (font_format.h)");
        tables.coverage[bit / 8] |= uint8_t(level << (bit % 8));
      }
  if (p > 65535) Fail("too many pixels for 16-bit glyph starts");
  *coverageBytes = (p * winsys::kCoverageBits + 7) / 8;
  for (std::size_t face = 0; face < fonts.size(); ++face) {
    const FontOut& f = fonts[face];
    for (std::size_t i = 0; i < f.glyphs.size(); ++i) {
      const Glyph& g = f.glyphs[i];
      tables.faces[face].glyphs[i] = {uint8_t(g.advance), uint8_t(g.width << 4 | g.height),
                                      uint8_t((g.left + winsys::kLeftBias) << 4 | g.top)};
    }
    for (int i = winsys::kFirstBasedGlyph; i < winsys::kGlyphCount; ++i)
      tables.faces[face].bases[i - winsys::kFirstBasedGlyph] = uint8_t(f.glyphs[i].base);
    for (int bold = 0; bold < 2; ++bold)
      tables.fonts[face * 2 + bold] = {uint8_t(f.size.cellHeight), uint8_t(f.ascent),
                                       uint8_t(f.size.characterHeight),
                                       uint8_t(f.averageWidth + bold), uint8_t(f.maxWidth + bold),
                                       uint8_t(bold), uint8_t(face)};
  }
  return tables;
}

constexpr const char* kHeader =
    "// Generated by font_generator from DejaVu Sans; do not edit.\n"
    "#include \"platform/winsys/font_format.h\"\n\nnamespace winsys {\n\n";

// The tables as initialised data, for the tools.
std::string EmitTables(const std::vector<FontOut>& fonts, const winsys::FontTables& tables,
                       std::size_t coverageBytes) {
  std::ostringstream out;
  out << kHeader << "FontTables fontTables = {\n    {\n";
  for (std::size_t face = 0; face < fonts.size(); ++face) {
    const FontOut& f = fonts[face];
    out << "        // " << f.size.name << ": " << f.size.pixelsPerEm << " px/em, cell "
        << f.size.cellHeight << ", ascent " << f.ascent << ", average width " << f.averageWidth
        << ", " << f.pixels << " pixels\n        {{";
    for (int i = 0; i < winsys::kGlyphCount; ++i) {
      const winsys::GlyphBox& g = tables.faces[face].glyphs[i];
      out << (i % 8 ? " " : "\n             ") << "{" << int(g.advance) << ", " << int(g.size)
          << ", " << int(g.place) << "},";
    }
    out << "},\n         {";
    for (int i = 0; i < winsys::kGlyphCount - winsys::kFirstBasedGlyph; ++i)
      out << (i % 16 ? " " : "\n             ") << int(tables.faces[face].bases[i]) << ",";
    out << "}},\n";
  }
  out << "    },\n    {\n";
  for (const winsys::BitmapFont& b : tables.fonts)
    out << "        {" << int(b.height) << ", " << int(b.ascent) << ", " << int(b.characterHeight)
        << ", " << int(b.averageWidth) << ", " << int(b.maxWidth) << ", " << int(b.bold) << ", "
        << int(b.face) << "},  // " << fonts[b.face].size.name << (b.bold ? " bold" : "") << "\n";
  out << "    },\n    {";
  for (std::size_t i = 0; i < coverageBytes; ++i)
    out << (i % 16 ? " " : "\n        ") << int(tables.coverage[i]) << ",";
  out << "\n    },\n    OVSE_X11_NAMES,\n};\n\n}  // namespace winsys\n";
  return out.str();
}

// The tables as raw Deflate, for the stub, which unpacks them into fontTables.
std::string EmitPacked(const std::vector<uint8_t>& packed) {
  std::ostringstream out;
  out << kHeader << "const uint8_t kPackedFontTables[" << packed.size() << "] = {";
  for (std::size_t i = 0; i < packed.size(); ++i)
    out << (i % 16 ? " " : "\n    ") << int(packed[i]) << ",";
  out << "\n};\nconst unsigned kPackedFontTablesBytes = " << packed.size()
      << ";\n\n}  // namespace winsys\n";
  return out.str();
}

// The stub's own fontTables: room for the unpacked tables.
std::string EmitStore() {
  return std::string(kHeader) + "FontTables fontTables;\n\n}  // namespace winsys\n";
}

std::vector<uint8_t> Deflate(const winsys::FontTables& tables) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
  if (!compressor) Fail("cannot start libdeflate");
  std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(compressor, sizeof tables));
  const std::size_t bytes =
      libdeflate_deflate_compress(compressor, &tables, sizeof tables, packed.data(), packed.size());
  libdeflate_free_compressor(compressor);
  if (bytes == 0) Fail("cannot compress the tables");
  packed.resize(bytes);
  // The stub decodes with its own decoder; check the stream with another one here.
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  winsys::FontTables back{};
  std::size_t backBytes = 0;
  if (!decompressor ||
      libdeflate_deflate_decompress(decompressor, packed.data(), packed.size(), &back,
                                    sizeof back, &backBytes) != LIBDEFLATE_SUCCESS ||
      backBytes != sizeof back || std::memcmp(&back, &tables, sizeof back) != 0)
    Fail("the packed tables do not decode to the tables");
  libdeflate_free_decompressor(decompressor);
  return packed;
}

void Write(const char* path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file.flush()) Fail(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5)
    Fail("usage: font_generator <font.ttf> <tables.cpp> <packed.cpp> <store.cpp>");
  FT_Library library;
  if (FT_Init_FreeType(&library)) Fail("cannot start FreeType");
  FT_Face face;
  if (FT_New_Face(library, argv[1], 0, &face)) Fail(std::string("cannot open ") + argv[1]);
  std::vector<FontOut> fonts;
  for (const FontSize& size : kSizes) fonts.push_back(Rasterize(face, size));
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  std::size_t coverageBytes = 0;
  const winsys::FontTables tables = Tables(fonts, &coverageBytes);
  const std::vector<uint8_t> packed = Deflate(tables);
  Write(argv[2], EmitTables(fonts, tables, coverageBytes));
  Write(argv[3], EmitPacked(packed));
  Write(argv[4], EmitStore());
  for (const FontOut& f : fonts)
    std::printf("font_generator: %s font %d px/em, cell %d, ascent %d, average width %d, "
                "max width %d, %d pixels clipped\n",
                f.size.name, f.size.pixelsPerEm, f.size.cellHeight, f.ascent, f.averageWidth,
                f.maxWidth, f.clippedPixels);
  std::printf("font_generator: %zu bytes of glyph data (%zu of pixels), %zu packed\n",
              sizeof tables - sizeof tables.coverage + coverageBytes, coverageBytes, packed.size());
  return 0;
}
