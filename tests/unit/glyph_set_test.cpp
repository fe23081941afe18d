// The package's glyph sets: what ovse build renders and the window system draws from them, at
// 1x and at 2x; a damaged set refused whole; strict UTF-8 with Utf8TextsFlag; terminal cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "glyph_sets.h"
#include "platform/winsys/font.h"
#include "platform/winsys/font_format.h"
#include "platform/winsys/headless.h"
#include "platform/winsys/winsys.h"
#include "png_writer.h"

// fontconfig keeps two blocks of its configuration for the life of the process (from FcInit
// and FcConfigSubstitute, whatever its caller frees): not ours to release. LeakSanitizer reads
// this when the tests run under it; ovse build's glyphs ask fontconfig for fonts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr uint32_t kPaper = 0x00FFFFFF;
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
const std::string kRussian = "\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD0\xBE";  // Добро

const ovse::FontChoice& Fonts() {
  static ovse::FontChoice fonts;
  return fonts;
}

std::vector<char32_t> CharactersOf(const std::vector<std::string>& texts) {
  std::vector<char32_t> out;
  for (const std::string& t : texts)
    for (char32_t c : ovse::DecodeCharacters(t)) out.push_back(c);
  return out;
}

bool Load(int set, const std::vector<uint8_t>& item) {
  std::memcpy(winsys::GlyphSetStore(set), item.data(), item.size());
  return winsys::TakeGlyphSet(set, static_cast<unsigned>(item.size()));
}

class GlyphSets : public ::testing::Test {
 protected:
  void SetUp() override {
    sets_ = ovse::RenderGlyphSets(Fonts(), CharactersOf({kJapanese, kRussian, "e\xCC\x81"}));
    ASSERT_FALSE(sets_.set1x.empty());
    ASSERT_FALSE(sets_.set2x.empty());
  }
  void TearDown() override {
    winsys::UseFontScale(1);
    winsys::SetStrictUtf8(false);
    for (int set = 0; set < winsys::kSetCount; ++set) winsys::TakeGlyphSet(set, 0);
  }
  void LoadBoth() {
    ASSERT_TRUE(Load(0, sets_.set1x));
    ASSERT_TRUE(Load(1, sets_.set2x));
  }
  ovse::GlyphSets sets_;
};

// Draws `text` in black on paper; returns the pixels (width x height).
std::vector<uint32_t> Draw(const winsys::BitmapFont* font, const std::string& text, int width = 240,
                           int height = 40) {
  std::vector<uint32_t> pixels(size_t(width) * height, kPaper);
  winsys::Canvas canvas{pixels.data(), width, height, width};
  winsys::DrawText(canvas, font, 2, 2, text.data(), int(text.size()), 0, winsys::Rect{0, 0, width, height});
  return pixels;
}

int InkRows(const std::vector<uint32_t>& pixels, int width) {
  int top = -1, bottom = -1;
  for (size_t i = 0; i < pixels.size(); ++i)
    if (pixels[i] != kPaper) {
      const int row = int(i) / width;
      if (top < 0) top = row;
      bottom = row;
    }
  return top < 0 ? 0 : bottom - top + 1;
}

TEST_F(GlyphSets, CharactersBeyondLatin1AreDrawnFromSet0) {
  const winsys::BitmapFont* dialog = winsys::FindFont("MS Sans Serif", -11, false);
  const std::vector<uint32_t> marks = Draw(dialog, "???"), before = Draw(dialog, kJapanese);
  EXPECT_EQ(before, marks);  // without the set: '?' for each character
  LoadBoth();
  const std::vector<uint32_t> drawn = Draw(dialog, kJapanese);
  EXPECT_NE(drawn, marks);
  EXPECT_NE(Draw(dialog, kRussian), Draw(dialog, "?????"));
  // Latin-1 keeps the built-in glyphs, pixel for pixel, and a character of neither is '?'.
  EXPECT_EQ(Draw(dialog, "Caf\xC3\xA9 \xC2\xA9"), [&] {
    winsys::TakeGlyphSet(0, 0);
    auto p = Draw(dialog, "Caf\xC3\xA9 \xC2\xA9");
    Load(0, sets_.set1x);
    return p;
  }());
  EXPECT_EQ(Draw(dialog, "\xE2\x82\xAC"), Draw(dialog, "?"));  // the euro sign: not in the set
  EXPECT_GT(winsys::TextWidth(dialog, kJapanese.data(), int(kJapanese.size())), 3 * 6);
}

// A display at scale 2 picks the 2x fonts once the package has them, whichever comes first:
// the dialog's 8 points are then 22 pixels (192 dots per inch) and its layout still the 1x
// font's; a display at scale 1, or a package without the 2x set, keeps the 1x fonts.
TEST_F(GlyphSets, TheDisplaysScaleChoosesTheFonts) {
  winsys::DisplayDriver twice = *winsys::HeadlessDriver();
  twice.scale = 2;
  for (bool setFirst : {true, false}) {
    SCOPED_TRACE(setFirst ? "the set, then the display" : "the display, then the set");
    if (setFirst) LoadBoth();
    winsys::UseDriver(&twice);
    if (!setFirst) LoadBoth();
    EXPECT_EQ(winsys::FontScale(), 2);
    EXPECT_EQ(plat::GetDeviceCaps(0, plat::LOGPIXELSY), 192);
    const winsys::BitmapFont* dialog = winsys::FontOf(winsys::CreateDialogFont("MS Sans Serif", 8));
    EXPECT_EQ(winsys::GetFontMetrics(dialog).height, 26);
    EXPECT_EQ(winsys::GetFontMetrics(winsys::BaseFont(dialog)).height, 13);
    winsys::UseDriver(winsys::HeadlessDriver());
    EXPECT_EQ(winsys::FontScale(), 1);
    EXPECT_EQ(plat::GetDeviceCaps(0, plat::LOGPIXELSY), 96);
    winsys::TakeGlyphSet(1, 0);
  }
  winsys::UseDriver(&twice);  // no 2x set
  EXPECT_EQ(winsys::FontScale(), 1);
  winsys::UseDriver(winsys::HeadlessDriver());
}

TEST_F(GlyphSets, TwiceTheSizeRenderedNotDoubled) {
  LoadBoth();
  const winsys::BitmapFont* small = winsys::FindFont("MS Sans Serif", -11, false);
  const std::vector<uint32_t> one = Draw(small, "Hg " + kJapanese, 240, 60);
  ASSERT_EQ(winsys::UseFontScale(2), 2);
  const winsys::BitmapFont* big = winsys::FindFont("MS Sans Serif", -22, false);
  const winsys::FontMetrics m = winsys::GetFontMetrics(big);
  EXPECT_EQ(m.height, 26);
  EXPECT_EQ(m.averageWidth, 2 * winsys::GetFontMetrics(small).averageWidth);
  EXPECT_EQ(winsys::GetFontMetrics(winsys::FindFont("Helv", -16, false)).height, 22);
  EXPECT_EQ(winsys::FindFont("MS Sans Serif", 0, false), big);  // 0: the dialog size
  const std::vector<uint32_t> two = Draw(big, "Hg " + kJapanese, 240, 60);
  const int rowsOne = InkRows(one, 240), rowsTwo = InkRows(two, 240);
  EXPECT_GE(rowsTwo, 2 * rowsOne - 2);
  EXPECT_LE(rowsTwo, 2 * rowsOne + 2);
  // Rendered at the size, not doubled: the 2x picture has levels that no 2x2 block doubling
  // would make, an edge pixel unlike its neighbour in the same 2x2 block.
  bool unlikeNeighbour = false;
  for (int y = 0; y + 1 < 60 && !unlikeNeighbour; y += 2)
    for (int x = 2; x + 1 < 240; x += 2)
      if (two[y * 240 + x] != two[y * 240 + x + 1] || two[y * 240 + x] != two[(y + 1) * 240 + x]) {
        unlikeNeighbour = true;
        break;
      }
  EXPECT_TRUE(unlikeNeighbour);
  if (const char* dir = std::getenv("OVSE_SNAPSHOT_DIR")) {
    // The screenshots' texts at 1x and at 2x (the dialog's geometry scales on another branch).
    const std::string lines[] = {
        "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84",
        "\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD0\xBE \xD0\xBF\xD0\xBE\xD0\xB6\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD1\x8C",
        "\xE3\x83\x87\xE3\x83\xA2\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xBC\xE3\x83\xAB\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99",
        "Unzipping \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt"};
    ovse::GlyphSets shown = ovse::RenderGlyphSets(Fonts(), CharactersOf({lines[0], lines[1], lines[2], lines[3]}));
    Load(0, shown.set1x);
    Load(1, shown.set2x);
    const int width = 420, height = 4 * 13 + 4 * 26 + 16;
    std::vector<uint32_t> sample(size_t(width) * height, 0x00C0C0C0);
    winsys::Canvas canvas{sample.data(), width, height, width};
    int y = 4;
    for (int scale : {1, 2}) {
      winsys::UseFontScale(scale);
      const winsys::BitmapFont* font = winsys::FindFont("MS Sans Serif", 0, false);
      for (const std::string& line : lines) {
        winsys::DrawText(canvas, font, 6, y, line.data(), int(line.size()), 0, winsys::Rect{0, 0, width, height});
        y += winsys::GetFontMetrics(font).height;
      }
      y += 4;
    }
    png::Write(std::string(dir) + "/glyphs-1x-2x.png", sample.data(), width, height, width);
    Load(0, sets_.set1x);
    Load(1, sets_.set2x);
  }
  // Without the 2x set, scale 2 cannot be had: the 1x fonts stay.
  winsys::TakeGlyphSet(1, 0);
  EXPECT_EQ(winsys::UseFontScale(2), 1);
  EXPECT_EQ(winsys::GetFontMetrics(winsys::FindFont("MS Sans Serif", 0, false)).height, 13);
}

TEST_F(GlyphSets, ADamagedSetIsRefusedWhole) {
  std::vector<uint8_t> good = sets_.set1x;
  ASSERT_TRUE(Load(0, good));
  const unsigned count = good[0] | good[1] << 8;
  ASSERT_GE(count, 2u);
  struct Case {
    const char* what;
    std::vector<uint8_t> item;
  };
  auto with = [&](auto change) {
    std::vector<uint8_t> item = good;
    change(item);
    return item;
  };
  const Case cases[] = {
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"a byte short", with([](auto& d) { d.pop_back(); })},
      {"a byte more", with([](auto& d) { d.push_back(0); })},
      {"more characters than it holds", with([](auto& d) { d[0] = 0xFF, d[1] = 0x00; })},
      {"more characters than a set may have", with([](auto& d) { d[0] = 0x01, d[1] = 0x04; })},
      {"another face count", with([](auto& d) { d[2] = 3; })},
      {"codes out of order", with([](auto& d) { std::swap(d[32], d[36]); std::swap(d[33], d[37]); })},
      {"a box larger than its pixels", with([&](auto& d) { d[32 + 4 * count + 1] = 0xFF; })},
      {"a font of another face", with([](auto& d) { d[4 + 6] = 2; })},
  };
  const winsys::BitmapFont* dialog = winsys::FindFont("MS Sans Serif", -11, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.item.size(), winsys::kSetBytesMax);
    std::memcpy(winsys::GlyphSetStore(1), c.item.data(), c.item.size());
    EXPECT_FALSE(winsys::TakeGlyphSet(1, static_cast<unsigned>(c.item.size())));
    EXPECT_EQ(winsys::UseFontScale(2), 1);
    // As set 0 it draws nothing of its own either.
    winsys::TakeGlyphSet(0, 0);
    std::memcpy(winsys::GlyphSetStore(0), c.item.data(), c.item.size());
    if (std::string(c.what) != "a font of another face") {  // set 0's fonts are not read
      EXPECT_FALSE(winsys::TakeGlyphSet(0, static_cast<unsigned>(c.item.size())));
      EXPECT_EQ(Draw(dialog, kJapanese), Draw(dialog, "???"));
    }
  }
  EXPECT_FALSE(winsys::TakeGlyphSet(0, winsys::kSetBytesMax + 1));
}

// Any set a damaged block may give is either refused or drawn within its canvas: bytes changed
// at random (a fixed seed), each set taken, then texts measured and drawn with it at both
// scales (the sanitizer build catches a read past the set).
TEST_F(GlyphSets, ChangedBytesNeverDrawOutsideTheSet) {
  uint32_t seed = 20270104;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  const std::string texts[] = {kJapanese, kRussian, "Hg?\xC3\xA9", "e\xCC\x81 \xE6\x97"};
  int taken = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> item = round % 2 ? sets_.set2x : sets_.set1x;
    for (int n = 1 + int(next() % 4); n > 0; --n) item[next() % item.size()] = uint8_t(next());
    const int set = int(next() % 2);
    std::memcpy(winsys::GlyphSetStore(set), item.data(), item.size());
    if (!winsys::TakeGlyphSet(set, static_cast<unsigned>(item.size()))) continue;
    ++taken;
    for (int scale : {1, 2}) {
      winsys::UseFontScale(scale);
      for (bool bold : {false, true}) {
        const winsys::BitmapFont* font = winsys::FindFont("MS Sans Serif", 0, bold);
        std::vector<uint32_t> pixels(64 * 30 + 2 * 64, kPaper);  // a row of guard on each side
        winsys::Canvas canvas{pixels.data() + 64, 64, 30, 64};
        for (const std::string& t : texts) {
          winsys::TextWidth(font, t.data(), int(t.size()));
          winsys::DrawText(canvas, font, int(next() % 80) - 8, int(next() % 40) - 8, t.data(), int(t.size()), 0,
                           winsys::Rect{0, 0, 64, 30});
        }
        for (int i = 0; i < 64; ++i) {
          ASSERT_EQ(pixels[size_t(i)], kPaper);
          ASSERT_EQ(pixels[pixels.size() - 1 - size_t(i)], kPaper);
        }
      }
    }
    winsys::UseFontScale(1);
    winsys::TakeGlyphSet(set, 0);
  }
  EXPECT_GT(taken, 100);  // changed pixels and advances still form a set
}

TEST_F(GlyphSets, StrayBytesAreQuestionMarksWithUtf8Texts) {
  LoadBoth();
  const winsys::BitmapFont* dialog = winsys::FindFont("MS Sans Serif", -11, false);
  const std::string stray = "caf\xE9 \xAE";  // Latin-1 bytes, no UTF-8
  EXPECT_EQ(Draw(dialog, stray), Draw(dialog, "caf\xC3\xA9 \xC2\xAE"));
  winsys::SetStrictUtf8(true);
  EXPECT_EQ(Draw(dialog, stray), Draw(dialog, "caf? ?"));
  EXPECT_EQ(Draw(dialog, kJapanese), [&] {
    winsys::SetStrictUtf8(false);
    auto p = Draw(dialog, kJapanese);
    winsys::SetStrictUtf8(true);
    return p;
  }());  // well-formed text alike either way
  // A sequence cut short by the length: one '?' per stray byte, nothing read past the end.
  const std::string cut = kJapanese.substr(0, 4);
  EXPECT_EQ(Draw(dialog, cut), Draw(dialog, "\xE6\x97\xA5?"));
}

TEST_F(GlyphSets, TerminalCells) {
  LoadBoth();
  struct Case {
    const char* what;
    std::string text;
    int cells;
  } cases[] = {
      {"ASCII and Latin-1", "Caf\xC3\xA9", 4},
      {"wide CJK", kJapanese, 6},
      {"Cyrillic", kRussian, 5},
      {"a combining acute", "e\xCC\x81", 1},
      {"a character of no set", "\xE2\x82\xAC", 1},
      {"a stray byte", "\xE6", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int cells = 0;
    for (int at = 0; at < int(c.text.size());) cells += winsys::CharacterCells(c.text.data(), int(c.text.size()), &at);
    EXPECT_EQ(cells, c.cells);
  }
}

TEST(GlyphSetBuilder, KeepsWhatFitsAndNamesTheRest) {
  // 1,500 CJK ideographs are more than a set holds: the first ones stay, the rest are named.
  std::vector<char32_t> many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 1500; ++c) many.push_back(c);
  ovse::GlyphSets sets = ovse::RenderGlyphSets(Fonts(), many);
  for (const std::vector<uint8_t>* item : {&sets.set1x, &sets.set2x}) {
    ASSERT_FALSE(item->empty());
    EXPECT_LE(item->size(), winsys::kSetBytesMax);
  }
  ASSERT_FALSE(sets.noRoom1x.empty());
  ASSERT_FALSE(sets.noRoom2x.empty());
  EXPECT_EQ(sets.noRoom1x.back(), 0x4E00u + 1499);
  const unsigned kept1x = sets.set1x[0] | sets.set1x[1] << 8;
  EXPECT_EQ(kept1x + sets.noRoom1x.size(), 1500u);
  EXPECT_EQ(sets.noRoom1x.front(), 0x4E00u + kept1x);  // the first ones kept
  EXPECT_TRUE(Load(0, sets.set1x));
  EXPECT_TRUE(Load(1, sets.set2x));
  for (int set = 0; set < winsys::kSetCount; ++set) winsys::TakeGlyphSet(set, 0);
}

}  // namespace
