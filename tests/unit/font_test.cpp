// The bitmap fonts: lookup and metrics, measuring against drawing, clipping, UTF-8 decoding
// and the Latin-1 fallback for stray bytes.
#include "platform/winsys/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using winsys::Canvas;
using winsys::Rect;

constexpr uint32_t kPaper = 0x00C0C0C0;
constexpr uint32_t kGuard = 0xDEADBEEF;  // not a 0x00RRGGBB value: no drawing can produce it

// A canvas inside a larger buffer: a guard band on every side catches writes past the edges.
struct TestCanvas {
  static constexpr int kBand = 32;
  int width, height, stride;
  std::vector<uint32_t> memory;
  TestCanvas(int w, int h) : width(w), height(h), stride(w + 2 * kBand),
        memory(size_t(stride) * (h + 2 * kBand), kGuard) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = kPaper;
  }
  uint32_t& at(int x, int y) { return memory[size_t(y + kBand) * stride + x + kBand]; }
  Canvas canvas() { return Canvas{&at(0, 0), width, height, stride}; }
  Rect all() const { return Rect{0, 0, width, height}; }
  // Columns and rows holding ink (pixels no longer paper); left > right when there is none.
  Rect Ink() {
    Rect r{width, height, -1, -1};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (at(x, y) != kPaper) {
          r.left = std::min(r.left, x), r.right = std::max(r.right, x);
          r.top = std::min(r.top, y), r.bottom = std::max(r.bottom, y);
        }
    return r;
  }
  bool GuardsIntact() const {
    for (int y = -kBand; y < height + kBand; ++y)
      for (int x = -kBand; x < width + kBand; ++x) {
        const bool inside = x >= 0 && x < width && y >= 0 && y < height;
        if (!inside && memory[size_t(y + kBand) * stride + x + kBand] != kGuard) return false;
      }
    return true;
  }
};

const winsys::BitmapFont* Dialog(bool bold = false) {
  return winsys::FindFont("MS Sans Serif", -11, bold);
}
const winsys::BitmapFont* Small(bool bold = false) { return winsys::FindFont("Helv", -8, bold); }

// The text drawn alone in black at (4, 2), exact size: the pixels say what it decoded to.
std::vector<uint32_t> Picture(const winsys::BitmapFont* font, const std::string& text) {
  TestCanvas c(200, 20);
  // A heap copy of exactly the text's bytes, so that reading past them is a sanitizer error.
  std::unique_ptr<char[]> bytes(new char[text.size() ? text.size() : 1]);
  std::memcpy(bytes.get(), text.data(), text.size());
  winsys::DrawText(c.canvas(), font, 4, 2, bytes.get(), int(text.size()), 0, c.all());
  return c.memory;
}
int Width(const winsys::BitmapFont* font, const std::string& text) {
  return winsys::TextWidth(font, text.data(), int(text.size()));
}

TEST(FontLookup, SizesAndMetrics) {
  struct Case {
    const char* face;
    int height;
    bool bold;
    int cell, ascent, internalLeading, averageWidth;
  } cases[] = {
      // The dialog face at 8 points (96 dpi): dialog units come out as 6 x 13 pixels.
      {"MS Sans Serif", -11, false, 13, 10, 2, 6},
      {"MS Sans Serif", 11, false, 13, 10, 2, 6},
      {"MS Sans Serif", -11, true, 13, 10, 2, 7},
      // The meter's and the footer's 6-point face.
      {"Helv", -8, false, 11, 9, 3, 5},
      {"Helv", -8, true, 11, 9, 3, 6},
      // Every face is the one family; other sizes get the nearest.
      {"Courier New", -8, false, 11, 9, 3, 5},
      {nullptr, -9, false, 11, 9, 3, 5},
      {"Helv", -10, false, 13, 10, 2, 6},
      {"Helv", -40, false, 13, 10, 2, 6},
      {"Helv", -1, false, 11, 9, 3, 5},
      {"Helv", 0, false, 13, 10, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face ? c.face : "(null)") + " " + std::to_string(c.height) +
                 (c.bold ? " bold" : ""));
    const winsys::BitmapFont* font = winsys::FindFont(c.face, c.height, c.bold);
    ASSERT_NE(font, nullptr);
    const winsys::FontMetrics m = winsys::GetFontMetrics(font);
    EXPECT_EQ(m.height, c.cell);
    EXPECT_EQ(m.ascent, c.ascent);
    EXPECT_EQ(m.ascent + m.descent, m.height);
    EXPECT_EQ(m.internalLeading, c.internalLeading);
    EXPECT_EQ(m.externalLeading, 0);
    EXPECT_EQ(m.averageWidth, c.averageWidth);
    EXPECT_GE(m.maxWidth, m.averageWidth);
  }
}

TEST(FontLookup, AverageWidthIsTheDialogUnitMeasure) {
  // Dialog units count the 52 letters' width / 26, halved and rounded.
  for (bool bold : {false, true})
    for (const winsys::BitmapFont* font : {Dialog(bold), Small(bold)}) {
      const int letters = Width(font, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
      EXPECT_EQ(winsys::GetFontMetrics(font).averageWidth, (letters / 26 + 1) / 2);
    }
}

TEST(FontMeasure, WidthAddsUpAndMatchesThePenOfDrawing) {
  const char* texts[] = {"Setup", "Cancel", "&About", "Unzipping readme.txt",
                         "Orvane Self-Extractor \xC2\xAE 2.0 \xC2\xA9", "WWW iii",
                         "\xC3\xA9t\xC3\xA9"};
  for (bool bold : {false, true})
    for (const winsys::BitmapFont* font : {Dialog(bold), Small(bold)})
      for (const std::string text : texts) {
        SCOPED_TRACE(text);
        const int width = Width(font, text);
        EXPECT_GT(width, 0);
        // Split at every character boundary: the widths add up, and drawing the tail where the
        // head's width ends gives exactly the picture of the whole text.
        for (size_t cut = 1; cut < text.size(); ++cut) {
          if ((uint8_t(text[cut]) & 0xC0) == 0x80) continue;
          const std::string head = text.substr(0, cut), tail = text.substr(cut);
          EXPECT_EQ(Width(font, head) + Width(font, tail), width);
          TestCanvas split(200, 20), whole(200, 20);
          winsys::DrawText(whole.canvas(), font, 3, 1, text.data(), int(text.size()), 0,
                           whole.all());
          winsys::DrawText(split.canvas(), font, 3, 1, head.data(), int(head.size()), 0,
                           split.all());
          winsys::DrawText(split.canvas(), font, 3 + Width(font, head), 1, tail.data(),
                           int(tail.size()), 0, split.all());
          EXPECT_EQ(split.memory, whole.memory) << "cut at " << cut;
        }
        // The ink stays within the measured box and the cell (a bearing may reach 2 px out).
        TestCanvas c(240, 20);
        winsys::DrawText(c.canvas(), font, 10, 3, text.data(), int(text.size()), 0, c.all());
        const Rect ink = c.Ink();
        EXPECT_GE(ink.left, 10 - 2);
        EXPECT_LE(ink.right, 10 + width + 1);
        EXPECT_GE(ink.top, 3);
        EXPECT_LT(ink.bottom, 3 + winsys::GetFontMetrics(font).height);
        EXPECT_GT(ink.right - ink.left, width / 2);
      }
}

TEST(FontDraw, NothingOutsideTheClipOrTheCanvas) {
  const std::string text = "Unzipping W\xC3\x84gj\xC2\xA9|";
  struct Case {
    Rect clip;
    int x, y;
    bool inks;
  } cases[] = {
      {{0, 0, 60, 30}, 5, 5, true},
      {{10, 8, 30, 12}, 5, 5, true},       // a strip through the middle of the text
      {{12, 0, 13, 30}, 5, 5, true},       // one column
      {{0, 0, 60, 30}, -20, -6, true},     // pen left of and above the canvas
      {{0, 0, 60, 30}, 50, 25, true},      // running off the right and bottom edges
      {{-100, -100, 500, 500}, -3, 22, true},  // a clip larger than the canvas
      {{20, 5, 20, 30}, 5, 5, false},      // empty
      {{40, 20, 10, 5}, 5, 5, false},      // inverted
      {{70, 0, 90, 30}, 5, 5, false},      // beyond the canvas
      {{0, 0, 60, 30}, 5, -40, false},     // text wholly above
      {{0, 0, 60, 30}, 61, 5, false},      // text wholly right of the canvas
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("clip " + std::to_string(c.clip.left) + "," + std::to_string(c.clip.top) +
                 "," + std::to_string(c.clip.right) + "," + std::to_string(c.clip.bottom) +
                 " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    TestCanvas canvas(60, 30);
    winsys::DrawText(canvas.canvas(), Dialog(true), c.x, c.y, text.data(), int(text.size()),
                     0x000080, c.clip);
    EXPECT_TRUE(canvas.GuardsIntact());
    const Rect ink = canvas.Ink();
    const bool inked = ink.left <= ink.right;
    EXPECT_EQ(inked, c.inks);
    if (inked) {
      EXPECT_GE(ink.left, c.clip.left);
      EXPECT_LT(ink.right, c.clip.right);
      EXPECT_GE(ink.top, c.clip.top);
      EXPECT_LT(ink.bottom, c.clip.bottom);
    }
  }
}

TEST(FontDraw, ClippedPixelsEqualTheUnclippedPicture) {
  // The second text's accented letters draw over their letters: the clip cuts both.
  for (const std::string text : {"Setup \xC2\xA9", "\xC3\x89t\xC3\xA9 \xC3\x85\xC3\xA7"}) {
    SCOPED_TRACE(text);
    TestCanvas whole(80, 20), part(80, 20);
    const Rect clip{9, 4, 31, 10};
    winsys::DrawText(whole.canvas(), Dialog(true), 5, 2, text.data(), int(text.size()), 0,
                     whole.all());
    winsys::DrawText(part.canvas(), Dialog(true), 5, 2, text.data(), int(text.size()), 0, clip);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 80; ++x) {
        const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
        EXPECT_EQ(part.at(x, y), inside ? whole.at(x, y) : kPaper) << x << "," << y;
      }
  }
}

TEST(FontDraw, CoverageBlendsBetweenPaperAndInk) {
  const uint32_t ink = 0x00FF8000;
  TestCanvas c(40, 20);
  winsys::DrawText(c.canvas(), Dialog(), 2, 2, "lW@", 3, ink, c.all());
  int full = 0, partial = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t p = c.at(x, y);
      if (p == kPaper) continue;
      (p == ink ? full : partial)++;
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = (kPaper >> shift) & 255, b = (ink >> shift) & 255, v = (p >> shift) & 255;
        EXPECT_GE(v, std::min(a, b));
        EXPECT_LE(v, std::max(a, b));
      }
      EXPECT_EQ(p >> 24, 0u);
    }
  EXPECT_GT(full, 10);    // the stems are solid
  EXPECT_GT(partial, 0);  // and the edges anti-aliased
}

// Every byte sequence decodes to the same glyphs as its reference text (checked by the
// picture and the width).
TEST(FontText, Utf8AndStrayBytes) {
  struct Case {
    const char* name;
    std::string text, same;
  } cases[] = {
      {"copyright", "\xC2\xA9", "\xA9"},
      {"registered", "\xC2\xAE", "\xAE"},
      {"y diaeresis, the last", "\xC3\xBF", "\xFF"},
      {"no-break space", "\xC2\xA0", "\xA0"},
      {"stray bytes patched into a text", "Orvane\xAE 2.0 \xA9", "Orvane\xC2\xAE 2.0 \xC2\xA9"},
      {"euro sign, beyond Latin-1", "\xE2\x82\xAC", "?"},
      {"emoji", "a\xF0\x9F\x98\x80z", "a?z"},
      {"surrogate shape", "\xED\xA0\x80", "?"},
      {"C1 control", "\xC2\x85", "?"},
      {"control characters and DEL", std::string("\x01\t\n\x1F\x7F", 5), "?????"},
      {"NUL", std::string("a\0b", 3), "a?b"},
      {"overlong two bytes", "\xC0\x80", "\xC3\x80?"},
      {"lead byte at the end", "ab\xC3", "ab\xC3\x83"},
      {"three-byte lead cut short", "\xE2\x82", "\xC3\xA2?"},
      {"lead without its continuation", "\xC3x", "\xC3\x83x"},
      {"lone continuation bytes", "\x80\xBF", "?\xC2\xBF"},
      {"not a lead byte", "\xF8\xFE", "\xC3\xB8\xC3\xBE"},
  };
  for (bool bold : {false, true})
    for (const winsys::BitmapFont* font : {Dialog(bold), Small(bold)})
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Width(font, c.text), Width(font, c.same));
        EXPECT_EQ(Picture(font, c.text), Picture(font, c.same));
      }
}

TEST(FontText, LengthBoundsTheText) {
  // A sequence cut by the byte count decodes from the bytes inside it only, though the byte
  // after the count would complete it.
  const char text[] = "A\xC2\xA9Z";
  EXPECT_EQ(winsys::TextWidth(Dialog(), text, 2), Width(Dialog(), "A\xC3\x82"));
  TestCanvas cut(200, 20);
  winsys::DrawText(cut.canvas(), Dialog(), 4, 2, text, 2, 0, cut.all());
  EXPECT_EQ(cut.memory, Picture(Dialog(), "A\xC3\x82"));
  EXPECT_EQ(winsys::TextWidth(Dialog(), text, 0), 0);
  TestCanvas none(200, 20);
  winsys::DrawText(none.canvas(), Dialog(), 4, 2, text, 0, 0, none.all());
  EXPECT_EQ(none.memory, TestCanvas(200, 20).memory);
}

TEST(FontText, EveryLatin1CharacterHasItsOwnPicture) {
  // U+00A1..U+00FF each draw ink, and not the '?' of a missing glyph.
  for (const winsys::BitmapFont* font : {Dialog(), Small()}) {
    const std::vector<uint32_t> blank = Picture(font, " ");
    const std::vector<uint32_t> question = Picture(font, "?");
    for (unsigned c = 0xA1; c <= 0xFF; ++c) {
      SCOPED_TRACE(c);
      const std::string utf8{char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
      const std::vector<uint32_t> picture = Picture(font, utf8);
      EXPECT_NE(picture, blank);
      EXPECT_NE(picture, question);
      EXPECT_GT(Width(font, utf8), 0);
    }
  }
}

TEST(FontText, AccentedLettersAreTheirLetterWithAMark) {
  // Each letter with a mark above differs from its letter but agrees with it in the letter's
  // lowest row of ink (the baseline, away from the mark): the letter is drawn, where it belongs.
  const struct {
    char letter;
    const char* accented;  // UTF-8
  } families[] = {
      {'A', "\xC3\x80\xC3\x81\xC3\x82\xC3\x83\xC3\x84\xC3\x85"},
      {'E', "\xC3\x88\xC3\x89\xC3\x8A\xC3\x8B"}, {'I', "\xC3\x8C\xC3\x8D\xC3\x8E\xC3\x8F"},
      {'N', "\xC3\x91"}, {'O', "\xC3\x92\xC3\x93\xC3\x94\xC3\x95\xC3\x96"},
      {'U', "\xC3\x99\xC3\x9A\xC3\x9B\xC3\x9C"}, {'Y', "\xC3\x9D"},
      {'a', "\xC3\xA0\xC3\xA1\xC3\xA2\xC3\xA3\xC3\xA4\xC3\xA5"},
      {'e', "\xC3\xA8\xC3\xA9\xC3\xAA\xC3\xAB"}, {'n', "\xC3\xB1"},
      {'o', "\xC3\xB2\xC3\xB3\xC3\xB4\xC3\xB5\xC3\xB6"},
      {'u', "\xC3\xB9\xC3\xBA\xC3\xBB\xC3\xBC"}, {'y', "\xC3\xBD\xC3\xBF"},
  };
  constexpr int kWidth = 200 + 2 * TestCanvas::kBand;
  for (bool bold : {false, true})
    for (const winsys::BitmapFont* font : {Dialog(bold), Small(bold)})
      for (const auto& family : families) {
        const std::vector<uint32_t> letter = Picture(font, std::string(1, family.letter));
        int lowest = -1;  // the letter's lowest row holding ink, as a row of the buffer
        for (size_t i = 0; i < letter.size(); ++i)
          if (letter[i] != kPaper && letter[i] != kGuard) lowest = int(i / kWidth);
        ASSERT_GE(lowest, 0);
        const std::string accented = family.accented;
        for (size_t at = 0; at < accented.size(); at += 2) {
          SCOPED_TRACE(accented.substr(at, 2) + (bold ? " bold" : ""));
          const std::vector<uint32_t> picture = Picture(font, accented.substr(at, 2));
          EXPECT_NE(picture, letter);
          EXPECT_TRUE(std::equal(picture.begin() + lowest * kWidth,
                                 picture.begin() + (lowest + 1) * kWidth,
                                 letter.begin() + lowest * kWidth));
        }
      }
}

TEST(FontText, AnyTwoBytesAreSafe) {
  // Every pair of bytes measures as one or two glyphs and draws inside the canvas.
  const winsys::BitmapFont* font = Small();
  const int widest = winsys::GetFontMetrics(font).maxWidth;
  TestCanvas c(12, 6);
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const char text[2] = {char(a), char(b)};
      const int width = winsys::TextWidth(font, text, 2);
      ASSERT_GT(width, 0) << a << " " << b;
      ASSERT_LE(width, 2 * widest) << a << " " << b;
      winsys::DrawText(c.canvas(), font, -3, -2, text, 2, 0, c.all());
    }
  EXPECT_TRUE(c.GuardsIntact());
}

TEST(FontDraw, BoldIsOnePixelWiderPerCharacterAndDarker) {
  const std::string text = "Setup";
  EXPECT_EQ(Width(Dialog(true), text), Width(Dialog(), text) + int(text.size()));
  auto inkCount = [&](const winsys::BitmapFont* font) {
    const std::vector<uint32_t> p = Picture(font, text);
    int n = 0;
    for (uint32_t v : p) n += v != kPaper && v != kGuard;
    return n;
  };
  EXPECT_GT(inkCount(Dialog(true)), inkCount(Dialog()));
  EXPECT_GT(inkCount(Small(true)), inkCount(Small()));
}

}  // namespace
