// The conversion of the 16-bit dialog template into Win32's DLGTEMPLATEEX: every field of the
// product's own template read back from the Win32 form by an independent reader, the cases
// the product's template does not show (ordinals, characters beyond ASCII, creation data,
// every predefined class), and input cut short or output too small at every length.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/messages.h"
#include "platform/win32/dialog_template.h"
#include "winsys_support.h"

namespace {

using plat::ConvertDialogTemplate;

// A string field or an ordinal, as both forms carry them.
struct Name {
  std::u16string text;
  std::optional<uint16_t> ordinal;
  bool operator==(const Name&) const = default;
};

struct Control {
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t id;
  Name className;
  Name text;
  std::vector<uint8_t> data;
  bool operator==(const Control&) const = default;
};

struct Dialog {
  uint32_t style;
  int16_t x, y, cx, cy;
  Name menu, className;
  std::u16string caption;
  uint16_t points = 0;
  std::u16string face;
  std::vector<Control> controls;
  bool operator==(const Dialog&) const = default;
};

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp;
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Little-endian fields, front to back; reading past the end throws (std::vector::at).
struct ByteReader {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  uint32_t Take(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b.at(at++)) << (8 * i);
    return v;
  }
};

// Reads the 16-bit form, as the window system's dialog manager does.
struct Reader16 : ByteReader {
  std::string Bytes() {
    std::string s;
    while (b.at(at)) s += static_cast<char>(b.at(at++));
    ++at;
    return s;
  }
  Name NameField() {
    if (b.at(at) == 0xFF) {
      ++at;
      return {u"", static_cast<uint16_t>(Take(2))};
    }
    return {Utf16(Bytes()), std::nullopt};
  }
  Dialog Read() {
    Dialog d;
    d.style = Take(4);
    unsigned count = Take(1);
    d.x = static_cast<int16_t>(Take(2));
    d.y = static_cast<int16_t>(Take(2));
    d.cx = static_cast<int16_t>(Take(2));
    d.cy = static_cast<int16_t>(Take(2));
    d.menu = NameField();
    d.className = NameField();
    d.caption = Utf16(Bytes());
    if (d.style & 0x40) {
      d.points = static_cast<uint16_t>(Take(2));
      d.face = Utf16(Bytes());
    }
    for (unsigned i = 0; i < count; ++i) {
      Control c;
      c.x = static_cast<int16_t>(Take(2));
      c.y = static_cast<int16_t>(Take(2));
      c.cx = static_cast<int16_t>(Take(2));
      c.cy = static_cast<int16_t>(Take(2));
      c.id = static_cast<uint16_t>(Take(2));
      c.style = Take(4);
      if (b.at(at) & 0x80)
        c.className = {u"", static_cast<uint16_t>(Take(1))};
      else
        c.className = {Utf16(Bytes()), std::nullopt};
      c.text = NameField();
      unsigned extra = Take(1);
      for (unsigned k = 0; k < extra; ++k) c.data.push_back(static_cast<uint8_t>(Take(1)));
      d.controls.push_back(c);
    }
    return d;
  }
};

// Reads the Win32 form after the layout of DLGTEMPLATEEX and DLGITEMTEMPLATEEX; also checks
// what only this form has: its version and signature, zero help ids and extended styles, the
// font's weight, italic and character set, ids' high words, and every item on a 4-byte
// boundary. The style is given back as the 16-bit form has it: DS_SHELLFONT's DS_FIXEDSYS,
// which the conversion adds to every template with a font, is checked and taken off.
struct Reader32 : ByteReader {
  std::u16string Wide() {
    std::u16string s;
    while (char16_t c = static_cast<char16_t>(Take(2))) s += c;
    return s;
  }
  Name NameField() {
    if (b.at(at) == 0xFF && b.at(at + 1) == 0xFF) {
      at += 2;
      return {u"", static_cast<uint16_t>(Take(2))};
    }
    return {Wide(), std::nullopt};
  }
  Dialog Read() {
    Dialog d;
    EXPECT_EQ(Take(2), 1u) << "version";
    EXPECT_EQ(Take(2), 0xFFFFu) << "signature";
    EXPECT_EQ(Take(4), 0u) << "dialog help id";
    EXPECT_EQ(Take(4), 0u) << "dialog extended style";
    d.style = Take(4);
    unsigned count = Take(2);
    d.x = static_cast<int16_t>(Take(2));
    d.y = static_cast<int16_t>(Take(2));
    d.cx = static_cast<int16_t>(Take(2));
    d.cy = static_cast<int16_t>(Take(2));
    d.menu = NameField();
    d.className = NameField();
    d.caption = Wide();
    if (d.style & 0x40) {
      EXPECT_EQ(d.style & 0x08, 0x08u) << "DS_SHELLFONT";
      d.style &= ~0x08u;
      d.points = static_cast<uint16_t>(Take(2));
      EXPECT_EQ(Take(2), 0u) << "weight";
      EXPECT_EQ(Take(1), 0u) << "italic";
      EXPECT_EQ(Take(1), 1u) << "DEFAULT_CHARSET";
      d.face = Wide();
    }
    for (unsigned i = 0; i < count; ++i) {
      at = (at + 3) & ~size_t{3};
      Control c;
      EXPECT_EQ(Take(4), 0u) << "item " << i << " help id";
      EXPECT_EQ(Take(4), 0u) << "item " << i << " extended style";
      c.style = Take(4);
      c.x = static_cast<int16_t>(Take(2));
      c.y = static_cast<int16_t>(Take(2));
      c.cx = static_cast<int16_t>(Take(2));
      c.cy = static_cast<int16_t>(Take(2));
      uint32_t id = Take(4);
      EXPECT_LE(id, 0xFFFFu) << "item " << i << " id";
      c.id = static_cast<uint16_t>(id);
      c.className = NameField();
      if (c.className.ordinal) *c.className.ordinal &= 0xFF;  // the 16-bit byte holds it
      c.text = NameField();
      unsigned size = Take(2);  // the creation data's bytes
      for (unsigned k = 0; k < size; ++k) c.data.push_back(static_cast<uint8_t>(Take(1)));
      d.controls.push_back(c);
    }
    return d;
  }
};

std::vector<uint8_t> Convert(const std::vector<uint8_t>& in, unsigned capacity = 4096) {
  std::vector<uint32_t> aligned((capacity + 3) / 4 + 1, 0xA5A5A5A5u);
  auto* out = reinterpret_cast<uint8_t*>(aligned.data());
  unsigned n = ConvertDialogTemplate(in.data(), static_cast<unsigned>(in.size()), out, capacity);
  for (size_t i = capacity; i < aligned.size() * 4; ++i)
    EXPECT_EQ(out[i], 0xA5) << "written beyond the capacity at " << i;
  return std::vector<uint8_t>(out, out + n);
}

// The product's template as the stub holds it: the message table's last slot.
std::vector<uint8_t> ProductTemplate() {
  const auto* start = reinterpret_cast<const uint8_t*>(MessageText(MsgDialogTemplate));
  return std::vector<uint8_t>(start, start + (messageTableBytes - messageOffsets[MsgDialogTemplate]));
}

TEST(DialogTemplate, EveryFieldOfTheProductsTemplateRoundTrips) {
  std::vector<uint8_t> in = ProductTemplate();
  Dialog want = Reader16{{in}}.Read();
  ASSERT_EQ(want.controls.size(), 7u);
  ASSERT_EQ(want.face, u"MS Sans Serif");
  want.face = u"MS Shell Dlg 2";

  std::vector<uint8_t> out = Convert(in);
  ASSERT_FALSE(out.empty());
  Reader32 r{{out}};
  Dialog got = r.Read();
  EXPECT_EQ(r.at, out.size()) << "nothing behind the last item";
  EXPECT_EQ(got, want);
  // The fields the stub relies on, named once more so that a reader that is wrong in the same
  // way as the converter cannot hide it.
  EXPECT_EQ(got.style, 0x90C800C4u);  // DS_FIXEDSYS checked and taken off by the reader
  EXPECT_EQ(out[12] | out[13] << 8 | out[14] << 16 | out[15] << 24, 0x90C800CC) << "DS_SHELLFONT";
  EXPECT_EQ(got.points, 8);
  EXPECT_EQ(got.controls[0].className.ordinal, 0x80) << "BUTTON";
  EXPECT_EQ(got.controls[0].text.text, u"&Setup");
  EXPECT_EQ(got.controls[5].className.ordinal, 0x82) << "STATIC";
  EXPECT_EQ(got.controls[5].text.ordinal, 120) << "the icon's resource number";
  EXPECT_EQ(got.controls[6].className.text, u"meter");
  EXPECT_EQ(got.controls[6].id, 201);
}

TEST(DialogTemplate, OrdinalsTextsBeyondAsciiCreationDataAndEveryClass) {
  using winsys_test::Item;
  winsys_test::TemplateBuilder b(0x80C80040u, -5, 7, 300, 200, "Caption \xC3\xA9\xF0\x9F\x93\xA6",
                                 10, "Tahoma");
  b.Add({1, 0x80, "", 0x50010001, 1, 2, 3, 4, "\xE2\x82\xAC uro"});
  b.Add({2, 0x81, "", 0x50000000, 5, 6, 7, 8, "edit"});
  b.Add({3, 0x82, "", 0x50000003, 9, 10, 11, 12, "", 7});
  b.Add({4, 0x83, "", 0, 0, 0, 1, 1, "x"});
  b.Add({5, 0x84, "", 0, 0, 0, 1, 1, "xy"});
  b.Add({6, 0x85, "", 0, 0, 0, 1, 1, "xyz"});
  b.Add({7, 0, "Custom\xC3\x9F", 0x40000000, -1, -2, 30, 40, ""});
  std::vector<uint8_t> in = b.Build();
  Dialog want = Reader16{{in}}.Read();
  ASSERT_EQ(want.controls.size(), 7u);

  std::vector<uint8_t> out = Convert(in);
  ASSERT_FALSE(out.empty());
  Dialog got = Reader32{{out}}.Read();
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.caption, u"Caption \u00E9\U0001F4E6") << "a character beyond U+FFFF as a pair";
  EXPECT_EQ(got.face, u"Tahoma") << "other faces stay";
  EXPECT_EQ(got.x, -5);

  // Creation data and an ordinal menu and class of the dialog, which the builder above does
  // not write: patched into a small template by hand.
  std::vector<uint8_t> small = {0x00, 0x00, 0x00, 0x80,  // style WS_POPUP, no font
                                1,                        // one item
                                1, 0, 2, 0, 3, 0, 4, 0,   // x y cx cy
                                0xFF, 9, 0,               // menu ordinal 9
                                0xFF, 0x02, 0x80,         // class ordinal 0x8002
                                'T', 0,                   // caption
                                1, 0, 2, 0, 3, 0, 4, 0, 77, 0,  // item x y cx cy id
                                0, 0, 0, 0x50,            // style
                                0x82, 'a', 'b', 0,        // STATIC "ab"
                                3, 0xAA, 0xBB, 0xCC};     // three bytes of creation data
  std::vector<uint8_t> smallOut = Convert(small);
  ASSERT_FALSE(smallOut.empty());
  Dialog s = Reader32{{smallOut}}.Read();
  EXPECT_EQ(s.menu.ordinal, 9);
  EXPECT_EQ(s.className.ordinal, 0x8002);
  ASSERT_EQ(s.controls.size(), 1u);
  EXPECT_EQ(s.controls[0].data, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(s.controls[0].id, 77);
}

TEST(DialogTemplate, MalformedUtf8BecomesReplacementCharacters) {
  // A lone continuation byte, an overlong form, a surrogate and a sequence cut by the NUL.
  winsys_test::TemplateBuilder b(0x80000040u, 0, 0, 10, 10, "a\x80" "b\xC0\xAF" "c\xED\xA0\x80" "d\xE2\x82");
  std::vector<uint8_t> out = Convert(b.Build());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Reader32{{out}}.Read().caption,
            u"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFD");
}

TEST(DialogTemplate, InputCutShortAtAnyLengthOrOutputTooSmallGivesNothing) {
  std::vector<uint8_t> in = ProductTemplate();
  const size_t whole = Convert(in).size();
  ASSERT_GT(whole, 0u);
  // Find where the template really ends: the shortest prefix that converts.
  size_t length = 0;
  while (length <= in.size() && ConvertDialogTemplate(in.data(), static_cast<unsigned>(length),
                                                      std::vector<uint8_t>(whole).data(),
                                                      static_cast<unsigned>(whole)) == 0)
    ++length;
  ASSERT_LE(length, in.size());
  for (size_t cut = 0; cut < length; ++cut) {
    std::vector<uint8_t> prefix(in.begin(), in.begin() + static_cast<long>(cut));
    EXPECT_TRUE(Convert(prefix).empty()) << "cut at " << cut;  // read from a vector that ends there
  }
  for (unsigned capacity = 0; capacity < whole; ++capacity)
    EXPECT_TRUE(Convert(in, capacity).empty()) << "capacity " << capacity;
  EXPECT_EQ(Convert(in, static_cast<unsigned>(whole)).size(), whole);
}

TEST(DialogTemplate, ControlsWithoutAUsableClassAreRefused) {
  using winsys_test::Item;
  for (uint8_t classByte : {uint8_t{0x86}, uint8_t{0xFF}}) {
    winsys_test::TemplateBuilder b(0x80000040u, 0, 0, 10, 10, "");
    b.Add({1, classByte, "", 0, 0, 0, 1, 1, "x"});
    EXPECT_TRUE(Convert(b.Build()).empty()) << "class byte " << int{classByte};
  }
  winsys_test::TemplateBuilder empty(0x80000040u, 0, 0, 10, 10, "");
  empty.Add({1, 0, "", 0, 0, 0, 1, 1, "x"});
  EXPECT_TRUE(Convert(empty.Build()).empty()) << "an empty class name";
}

}  // namespace
