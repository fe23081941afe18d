// CP437 names to UTF-8: every high byte, the growth, and the bound of the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/charset.h"
#include "zip_builder.h"

namespace {

// The conversion works in place, so a table entry pairs the bytes put into the buffer with the
// bytes expected there afterwards. The strings with a letter behind a high byte are split into
// pieces because a hex escape takes in every hex digit that follows: "\x81b" would be read as one
// number.
TEST(Cp437ToUtf8, KnownCharactersOfEachWidth) {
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
  // The literals cannot be written to, so the name is copied first; 64 bytes leave room for the
  // longest result.
  for (auto c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_TRUE(Cp437ToUtf8(buffer, sizeof buffer)) << c.in;
    EXPECT_STREQ(buffer, c.out);
  }
}

TEST(Cp437ToUtf8, EveryHighByteBecomesOneValidCharacter) {
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char buffer[8] = {static_cast<char>(b), 0};
    ASSERT_TRUE(Cp437ToUtf8(buffer, sizeof buffer));
    size_t n = std::strlen(buffer);
    unsigned lead = static_cast<unsigned char>(buffer[0]);
    ASSERT_TRUE(n == 2 || n == 3) << b;
    // The lead byte must announce the length found: 110xxxxx shifted by 5 gives 6, 1110xxxx
    // shifted by 4 gives 0xE. So 0x80 becomes C3 87 and 0xC3 >> 5 is 6, while 0x9E becomes E2 82
    // A7 and 0xE2 >> 4 is 0xE.
    EXPECT_EQ(lead >> (n == 2 ? 5 : 4), n == 2 ? 0x6u : 0xEu) << b;
    // Bytes behind the lead have the form 10xxxxxx, which leaves 2 after the shift.
    for (size_t i = 1; i < n; ++i) EXPECT_EQ(static_cast<unsigned char>(buffer[i]) >> 6, 2u) << b;
    // Leads 0xC0 and 0xC1 could encode nothing but values below 0x80, which belong in one byte.
    EXPECT_GE(lead, 0xC2u) << "overlong form for " << b;
  }
}

// The table sits on the edges of the encoding: F4 8F BF BF is the last code point and F4 90 80 80
// the one after it, and ED A0 80 would be U+D800, the first surrogate.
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
    // The array is larger than either size under test, so the refusal has to come from the size
    // passed in. With 8 there is no room for the NUL, with 9 the result fits exactly.
    char buffer[16] = "\x82\x82\x82\x82";
    bool fits = Cp437ToUtf8(buffer, size);
    EXPECT_EQ(fits, size == 9) << size;
    if (!fits) {
      EXPECT_STREQ(buffer, "\x82\x82\x82\x82");
    }
  }
}

// The search reads only inside the extra field it is given: each case's bytes lie in a block
// of exactly their size (the sanitizer build sees a read past it).
TEST(FindUnicodePath, TakesTheFirstFieldMadeForTheNameAndReadsNothingBeyondTheExtraField) {
  using testing_support::UnicodePathField;
  const std::string header = "greek___.txt", name = "\xce\x95\xce\xbb.txt";
  const uint32_t crc = testing_support::Crc32Of(header);
  const std::string field = UnicodePathField(header, name);
  // A block is a two-byte id, a little-endian size and the data: 2 + 2 + 5 = 9 bytes. The length
  // is given because the size's high byte is a NUL, which would end the string early.
  const std::string other("UT\x05\x00\x03\x01\x02\x03\x04", 9);
  const struct {
    const char* label;
    std::string extra;
    const char* found;  // null: none
  } cases[] = {
      {"the field alone", field, "\xce\x95\xce\xbb.txt"},
      {"behind another block", other + field, "\xce\x95\xce\xbb.txt"},
      {"the first of two that apply", field + UnicodePathField(header, "second"), "\xce\x95\xce\xbb.txt"},
      {"a stale one, then one that applies", UnicodePathField(header, "stale", 1, 7) + field, "\xce\x95\xce\xbb.txt"},
      {"an empty extra field", "", nullptr},
      {"another block only", other, nullptr},
      {"version 2", UnicodePathField(header, name, 2), nullptr},
      {"an empty name", UnicodePathField(header, ""), nullptr},
      {"a CRC of other bytes", UnicodePathField("greek___.TXT", name), nullptr},
      {"running one byte past the field", field.substr(0, field.size() - 1), nullptr},
      {"a size of 0xFFFF", std::string("\x75\x70\xff\xff\x01", 5), nullptr},
      {"too short for its CRC, at the very end", std::string("\x75\x70\x03\x00\x01\x00\x00", 7), nullptr},
      {"its id and size only", std::string("\x75\x70\x00\x00", 4), nullptr},
      {"three bytes of a block", std::string("\x75\x70\x00", 3), nullptr},
      {"a block running past, in front of a good one", std::string("\x01\x00\xff\x00", 4) + field, nullptr},
  };
  for (const auto& c : cases) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.extra.size()]);
    std::memcpy(exact.get(), c.extra.data(), c.extra.size());
    // A value that no case expects, so a match has to set the length itself.
    unsigned length = 12345;
    const char* found = FindUnicodePath(exact.get(), static_cast<unsigned>(c.extra.size()), crc, &length);
    if (!c.found) {
      EXPECT_EQ(found, nullptr) << c.label;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.label;
    // The name is built from pointer and length, since no NUL need follow it in the extra field.
    EXPECT_EQ(std::string(found, length), c.found) << c.label;
    // The result must point into the block passed in, from its first byte up to its end, and so
    // lives as long as that block.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(found), exact.get()) << c.label;
    EXPECT_LE(reinterpret_cast<const uint8_t*>(found) + length, exact.get() + c.extra.size()) << c.label;
  }
}

}  // namespace
