// CP437 names to UTF-8: every high byte, the growth, and the bound of the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/charset.h"

namespace {

TEST(Cp437ToUtf8, KnownCharactersOfEachWidth) {
  // A hex escape runs on over every hex digit, so a literal is split where "b" or "c" follows one:
  // "\x81b" would be read as a single escape.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"readme.txt", "readme.txt"},
      {"", ""},
      {"\x80", "\xc3\x87"},              // Ç
      {"\x9e", "\xe2\x82\xa7"},          // ₧
      {"\xe1", "\xc3\x9f"},              // ß
      {"\xb0\xb1\xb2", "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93"},  // ░▒▓
      {"\xe0\xe3", "\xce\xb1\xcf\x80"},  // απ
      {"\xff", "\xc2\xa0"},              // no-break space
      {"a\x81" "b\x94" "c", "a\xc3\xbc" "b\xc3\xb6" "c"},
  };
  for (auto c : cases) {
    // The conversion works in place, so the literal is copied into a writable array. The longest
    // result here is 9 bytes and the NUL, so the bound never decides a case.
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_TRUE(Cp437ToUtf8(buffer, sizeof buffer)) << c.in;
    EXPECT_STREQ(buffer, c.out);
  }
}

TEST(Cp437ToUtf8, EveryHighByteBecomesOneValidCharacter) {
  // The counter is an int: a byte-wide one could not pass 0xFF and the loop would not end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char buffer[8] = {static_cast<char>(b), 0};
    ASSERT_TRUE(Cp437ToUtf8(buffer, sizeof buffer));
    size_t n = std::strlen(buffer);
    unsigned lead = static_cast<unsigned char>(buffer[0]);
    ASSERT_TRUE(n == 2 || n == 3) << b;
    // The lead byte must announce the length found: 110 in its top bits for two bytes, 1110 for
    // three. 0x80 becomes C3 87: 0xC3 >> 5 is 6, and 0x87 >> 6 is 2, the mark of a continuation
    // byte.
    EXPECT_EQ(lead >> (n == 2 ? 5 : 4), n == 2 ? 0x6u : 0xEu) << b;
    for (size_t i = 1; i < n; ++i) EXPECT_EQ(static_cast<unsigned char>(buffer[i]) >> 6, 2u) << b;
    EXPECT_GE(lead, 0xC2u) << "overlong form for " << b;
  }
}

TEST(IsWellFormedUtf8, AcceptsUtf8AndRefusesWhatIsNot) {
  const struct {
    const char* name;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"plain.txt", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},          // €
      {"\xf0\x9f\x98\x80", true},      // U+1F600
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"caf\x82", false},               // CP437 é
      {"\xc3", false},                  // cut short
      {"\xc3\x28", false},
      {"\xc0\xaf", false},              // overlong '/'
      {"\xe0\x80\xaf", false},          // overlong '/'
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\x80" "abc", false},
      {"\x8e\x99\x9a", false},          // CP437 ÄÖÜ
  };
  for (auto c : cases) EXPECT_EQ(IsWellFormedUtf8(c.name), c.wellFormed) << c.name;
}

TEST(Cp437ToUtf8, ANameThatNoLongerFitsIsRefusedUnchanged) {
  // 4 characters of 2 bytes: 8 bytes and the NUL.
  for (unsigned size : {8u, 9u}) {
    // The array is larger than either size passed, so the size argument alone sets the bound under
    // test.
    char buffer[16] = "\x82\x82\x82\x82";
    bool fits = Cp437ToUtf8(buffer, size);
    EXPECT_EQ(fits, size == 9) << size;
    if (!fits) {
      // A refusal must come before the first byte is written, or a half-converted name would be
      // left here.
      EXPECT_STREQ(buffer, "\x82\x82\x82\x82");
    }
  }
}

}  // namespace
