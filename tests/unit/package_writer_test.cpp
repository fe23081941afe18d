// The package writer: the header fields and the stub CRC as an independent reader computes
// them, the configuration block as the stub's own parser takes it apart, and the limits of
// what the stub can take (stub size, marker, names, MS-DOS times) refused before any output;
// and a computed CRC of 0 never leaves the check switched off.
#include <gtest/gtest.h>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "test_support.h"
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_block.h"
#include "entry_names.h"
#include "entry_source.h"
#include "failure.h"
#include "ico_writer.h"
#include "package/configuration.h"
#include "package/sfx_header.h"
#include "package/startup.h"
#include "glyph_sets.h"
#include "package_writer.h"
#include "resource_block.h"
#include "platform/window.h"

namespace {

namespace fs = std::filesystem;

const std::string kMarker("XQJ\x01sfx\x02", 8);

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t{d[at + 3]} << 24;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A stand-in stub image: filler bytes with a header (the stub's initial values) at `at`.
std::vector<uint8_t> FakeImage(size_t size, size_t at) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> header(52, 0);
  std::copy(kMarker.begin(), kMarker.end(), header.begin());
  header[42] = header[43] = 0xFF;
  header[44] = 2;
  std::copy(header.begin(), header.end(), image.begin() + static_cast<long>(at));
  return image;
}

std::string RawInflate(const uint8_t* data, size_t n) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(8192, '\0');
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "the block is exactly one stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

class PackageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ovse-writer-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "in" / "sub");
    std::ofstream(dir_ / "in" / "a.txt") << std::string(3000, 'a');
    std::ofstream(dir_ / "in" / "sub" / "b.txt") << "bee";
  }
  void TearDown() override { fs::remove_all(dir_); }

  ovse::BuildOptions Options() {
    ovse::BuildOptions o;
    o.input = dir_ / "in";
    o.output = dir_ / "out.run";
    return o;
  }

  fs::path dir_;
};

// The resource block of a Linux package whose texts and names are ASCII: the fonts, the
// messages and the glyphs at twice the size of Latin-1 alone.
std::vector<uint8_t> AsciiPackageBlock() {
  static ovse::FontChoice fonts;
  const ovse::GlyphSets sets = ovse::RenderGlyphSets(fonts, {});
  return ovse::ResourceBlockFor(ovse::StubTarget::LinuxX64, &sets);
}

TEST_F(PackageWriterTest, HeaderFieldsCrcAndOffsetsAsAnIndependentReaderSeesThem) {
  ovse::BuildOptions o = Options();
  o.config.about = "About";
  o.config.command = "sh setup.sh";
  o.config.intro = "Intro";
  o.config.caption = "Caption";
  o.waitMode = true;
  o.waitModule = "setup";
  const size_t at = 500;
  ovse::BuildResult r = ovse::BuildPackage(o, FakeImage(2000, at));
  std::vector<uint8_t> d = ReadAll(o.output);

  ASSERT_EQ(std::search(d.begin(), d.end(), kMarker.begin(), kMarker.end()) - d.begin(), long(at));
  uint32_t stubSize = Le32(d, at + 12), configOffset = Le32(d, at + 16), end = Le32(d, at + 20);
  // The resource block right behind the image, then the configuration block.
  const std::vector<uint8_t> resources = AsciiPackageBlock();
  EXPECT_EQ(Le32(d, at + 46), 2000u);  // resourceOffset
  EXPECT_TRUE(std::equal(resources.begin(), resources.end(), d.begin() + 2000));
  EXPECT_EQ(configOffset, 2000u + resources.size());
  EXPECT_EQ(stubSize, r.stubSize);
  EXPECT_EQ(Le32(d, at + 24), 3003u);  // totalSize
  EXPECT_EQ(d[at + 28], WaitForModuleFlag | CustomCaptionFlag | WaitModeFlag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[at + 32])), "setup");
  EXPECT_EQ(d[at + 42], 0xFF);
  EXPECT_EQ(d[at + 43], 0xFF);
  EXPECT_EQ(d[at + 44], 2);
  // The image is unchanged outside its header.
  std::vector<uint8_t> image = FakeImage(2000, at);
  for (size_t i = 0; i < 2000; ++i)
    if (i < at || i >= at + 52) {
      ASSERT_EQ(d[i], image[i]) << "image byte " << i;
    }

  // stubCrc: zlib's CRC-32 over bytes 0..stubSize with the field zeroed.
  std::vector<uint8_t> front(d.begin(), d.begin() + stubSize);
  std::fill_n(front.begin() + at + 8, 4, 0);
  EXPECT_EQ(Le32(d, at + 8), crc32(0, front.data(), static_cast<uInt>(front.size())));

  EXPECT_EQ(RawInflate(&d[configOffset], stubSize - configOffset),
            std::string("About\0sh setup.sh\0\0Intro\0Caption\0", 33));

  // The archive starts at stubSize; its stored offsets count from the start of the file.
  EXPECT_EQ(Le32(d, stubSize), 0x04034B50u);
  ASSERT_EQ(Le32(d, end), 0x06054B50u);
  EXPECT_EQ(end + 22, d.size());
  uint32_t central = Le32(d, end + 16);
  ASSERT_EQ(Le32(d, central), 0x02014B50u);
  EXPECT_EQ(Le32(d, central + 42), stubSize) << "first entry's local header offset";
}

TEST_F(PackageWriterTest, CrcOffLeavesTheFieldZeroAndNoConfigurationNoBlock) {
  ovse::BuildOptions o = Options();
  o.stubCrc = false;
  ovse::BuildPackage(o, FakeImage(1000, 100));
  std::vector<uint8_t> d = ReadAll(o.output);
  EXPECT_EQ(Le32(d, 108), 0u);
  const size_t resources = AsciiPackageBlock().size();
  EXPECT_EQ(Le32(d, 112), 1000u + resources);  // stubSize: the archive right behind the image's resources
  EXPECT_EQ(Le32(d, 116), 0u);     // configOffset
  EXPECT_EQ(Le32(d, 146), 1000u);  // resourceOffset
}

struct SizeCase {
  size_t imageBytes;
  std::string about;  // makes a configuration block when not empty
  bool accepted;
};

TEST_F(PackageWriterTest, StubImageAndConfigurationComeToAtMost16MiB) {
  // The resource block goes behind every image.
  const size_t max = (16u << 20) - AsciiPackageBlock().size();
  const SizeCase cases[] = {
      {65536, "", true},     // past the 16-bit original's 64 KiB
      {70000, "x", true},
      {max, "", true},       // stubSize 16 MiB: the largest the stub checks
      {max + 1, "", false},
      {max - 1, "x", false},  // the smallest block takes more than one byte
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.imageBytes);
    ovse::BuildOptions o = Options();
    o.config.about = c.about;
    fs::remove(o.output);
    if (c.accepted) {
      EXPECT_NO_THROW(ovse::BuildPackage(o, FakeImage(c.imageBytes, 64)));
      EXPECT_TRUE(fs::exists(o.output));
    } else {
      try {
        ovse::BuildPackage(o, FakeImage(c.imageBytes, 64));
        ADD_FAILURE() << "accepted";
      } catch (const ovse::Failure& f) {
        EXPECT_NE(std::string(f.what()).find("the extractor checks at most 16777216"), std::string::npos) << f.what();
      }
      EXPECT_FALSE(fs::exists(o.output));
    }
  }
}

TEST_F(PackageWriterTest, ImageWithoutOrWithTwoMarkersIsRefused) {
  std::vector<uint8_t> none(4000, 0x90);
  std::vector<uint8_t> twice = FakeImage(4000, 100);
  std::copy(kMarker.begin(), kMarker.end(), twice.begin() + 3000);
  for (const auto& [image, message] : {std::pair{none, "has no package header"},
                                       std::pair{twice, "holds its header marker twice"}}) {
    ovse::BuildOptions o = Options();
    try {
      ovse::BuildPackage(o, image);
      ADD_FAILURE() << "accepted";
    } catch (const ovse::Failure& f) {
      EXPECT_NE(std::string(f.what()).find(message), std::string::npos) << f.what();
    }
    EXPECT_FALSE(fs::exists(o.output));
  }
}

// The builder's block, taken apart by the stub's own parser, fills the stub's buffers.
class ConfigAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetRunState();
    texts_.emplace();
  }
  void TearDown() override {
    texts_.reset();
    testing_support::ResetRunState();
  }
  std::optional<testing_support::ConfigurationTexts> texts_;
};

TEST_F(ConfigAgreementTest, StubParserReadsWhatTheBuilderWrites) {
  std::string icon = ico::File({ico::QuadrantImage(4, 16, 16)});
  struct Case {
    const char* name;
    ovse::PackageConfig config;
  };
  Case cases[] = {
      {"all texts at their limits",
       {std::string(515, 'a'), std::string(199, 'c'), std::string(255, 'i'), std::string(64, 't'), {}}},
      {"no caption, icon behind the introduction", {"about", "run", "intro", std::nullopt,
                                                     std::vector<uint8_t>(icon.begin(), icon.end())}},
      {"empty caption and an icon", {"", "", "", std::string(), std::vector<uint8_t>(icon.begin(), icon.end())}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<uint8_t> block = ovse::EncodeConfig(c.config);
    ASSERT_LE(block.size(), ConfigDecodedLimit);
    ASSERT_LE(ovse::CompressConfig(block).size(), ConfigStoredLimit);
    uint8_t flags = c.config.caption ? CustomCaptionFlag : 0;
    ASSERT_EQ(testing_support::RunUnderAbortFrame(walk, [&] {
                ParseConfiguration(walk, block.data(), static_cast<unsigned>(block.size()), flags);
              }),
              0)
        << "the stub refused the block";
    EXPECT_EQ(std::string(run.aboutText), c.config.about);
    EXPECT_EQ(std::string(runCommand), c.config.command);
    EXPECT_EQ(std::string(run.introText), c.config.intro);
    EXPECT_EQ(std::string(run.captionText), c.config.caption.value_or(""));
    EXPECT_EQ(customIcon != 0, !c.config.icon.empty());
    // And the builder's own reader agrees.
    ovse::PackageConfig back = ovse::ParseConfig(block, flags != 0);
    EXPECT_EQ(back.about, c.config.about);
    EXPECT_EQ(back.caption, c.config.caption);
    EXPECT_EQ(back.icon, c.config.icon);
    TearDown();
  }
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(EntryNames, RefusedAndAcceptedNames) {
  struct Case {
    std::string name;
    bool utf8;
    bool accepted;
  };
  const Case cases[] = {
      {"a.txt", false, true},
      {"dir/", false, true},
      {"...", false, true},
      {"..a/b..", false, true},
      {"a/..b", false, true},
      {std::string(196, 'n'), false, true},
      {std::string(197, 'n'), false, false},
      {"", false, false},
      {"..", false, false},
      {"../x", false, false},
      {"a/../../x", false, false},
      {"a\\..\\x", false, false},
      {"a/..", false, false},
      {"/..//x", false, false},
      // A CP437 name grows when the stub converts it, as much as its characters need:
      // 0xB0 (U+2591) takes 3 bytes, 0x82 (U+00E9) 2.
      {std::string(65, '\xb0') + "a", false, true},
      {std::string(66, '\xb0'), false, false},
      {std::string(98, '\x82'), false, true},
      {std::string(99, '\x82'), false, false},
      {std::string(66, '\x82'), true, false},  // not UTF-8 although marked so
      // Well-formed UTF-8 without the flag stays as it is, as the stub reads it.
      {Repeat("\xc3\xa9", 98), false, true},
      {Repeat("\xc3\xa9", 99), false, false},
      // A file named "." is the folder it lies in.
      {"a/.", false, false},
      {".", false, false},
      {"a\\.", false, false},
      {"a/./b", false, true},
      {"./", false, true},
      {"caf\xc3\xa9", true, true},
      {std::string("a\0b", 3), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ovse::Printable(c.name));
    if (c.accepted)
      EXPECT_NO_THROW(ovse::CheckEntryName(c.name, c.utf8));
    else
      EXPECT_THROW(ovse::CheckEntryName(c.name, c.utf8), ovse::Failure);
  }
}

TEST(EntryNames, AFileCannotAlsoBeAFolderOfAnotherEntry) {
  using Names = std::vector<ovse::NamedEntry>;
  const struct {
    const char* label;
    Names entries;
    bool accepted;
  } cases[] = {
      {"siblings", {{"a", false}, {"b/c", false}, {"b/", true}}, true},
      {"a folder entry and its files", {{"a/", true}, {"a/b", false}}, true},
      {"file then child", {{"a", false}, {"a/b", false}}, false},
      {"child then file", {{"a/b/c", false}, {"a/b", false}}, false},
      {"file and folder entry", {{"a", false}, {"a/", true}}, false},
      {"backslash", {{"a", false}, {"a\\b", false}}, false},
      {"empty and dot components collapse", {{"x/a", false}, {"x//./a/b", false}}, false},
      {"one leading separator", {{"/a", false}, {"a/b", false}}, false},
      {"prefix of a name only", {{"ab", false}, {"a/b", false}, {"abc/d", false}}, true},
      {"the same file twice", {{"a", false}, {"a", false}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.accepted)
      EXPECT_NO_THROW(ovse::CheckEntryTree(c.entries));
    else
      EXPECT_THROW(ovse::CheckEntryTree(c.entries), ovse::Failure);
  }
}

TEST(DosTime, LocalTimeInTwoSecondStepsClampedToTheMsDosRange) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  struct Case {
    int64_t seconds;
    uint16_t date, time;
  };
  const Case cases[] = {
      {315532800, (0 << 9) | (1 << 5) | 1, 0},                                     // 1980-01-01
      {0, (0 << 9) | (1 << 5) | 1, 0},                                             // before 1980
      {1700000001, (43 << 9) | (11 << 5) | 14, (22 << 11) | (13 << 5) | 10},       // 2023-11-14 22:13:21
      {4354819200, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},      // 2108-01-01: clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    uint16_t date = 0, time = 0;
    ovse::ToDosDateTime(c.seconds, date, time);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace

namespace {

// Four bytes at `at` that make the CRC-32 of the whole buffer `target`: the CRC is affine in
// the message bits, so the 32 single-bit changes at those bytes span every difference.
void ForceCrc(std::vector<uint8_t>& d, size_t at, uint32_t target) {
  auto crcOf = [&] { return static_cast<uint32_t>(crc32(0, d.data(), static_cast<uInt>(d.size()))); };
  uint32_t base = crcOf();
  uint32_t column[32];
  for (int bit = 0; bit < 32; ++bit) {
    d[at + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    column[bit] = crcOf() ^ base;
    d[at + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
  }
  // Gaussian elimination over GF(2): rows are CRC bits, each with the input bits that flip it.
  uint32_t rows[32];
  uint32_t rhs = base ^ target;
  for (int r = 0; r < 32; ++r) {
    rows[r] = 0;
    for (int c = 0; c < 32; ++c)
      if (column[c] >> r & 1) rows[r] |= 1u << c;
  }
  uint32_t want[32];
  for (int r = 0; r < 32; ++r) want[r] = rhs >> r & 1;
  for (int c = 0, r = 0; c < 32; ++c, ++r) {
    int pivot = r;
    while (pivot < 32 && !(rows[pivot] >> c & 1)) ++pivot;
    ASSERT_LT(pivot, 32) << "the bit changes do not span every CRC";
    std::swap(rows[pivot], rows[r]);
    std::swap(want[pivot], want[r]);
    for (int k = 0; k < 32; ++k)
      if (k != r && (rows[k] >> c & 1)) {
        rows[k] ^= rows[r];
        want[k] ^= want[r];
      }
  }
  for (int c = 0; c < 32; ++c)
    if (want[c]) d[at + c / 8] ^= static_cast<uint8_t>(1 << (c % 8));
  ASSERT_EQ(crcOf(), target);
}

TEST_F(PackageWriterTest, AComputedCrcOfZeroDoesNotSwitchTheCheckOff) {
  const size_t at = 200, filler = 600;
  ovse::BuildOptions o = Options();
  o.config.intro = "x";
  std::vector<uint8_t> image = FakeImage(1000, at);
  ovse::BuildPackage(o, image);
  // Choose four image bytes so that the bytes in front of the archive, as this build writes
  // them (with the CRC field zero), have CRC 0; the next build writes the same bytes.
  std::vector<uint8_t> d = ReadAll(o.output);
  uint32_t stubSize = Le32(d, at + 12);
  std::vector<uint8_t> front(d.begin(), d.begin() + stubSize);
  std::fill_n(front.begin() + at + 8, 4, 0);
  ForceCrc(front, filler, 0);
  std::copy_n(front.begin() + filler, 4, image.begin() + filler);

  ovse::BuildPackage(o, image);
  d = ReadAll(o.output);
  uint32_t stored = Le32(d, at + 8);
  EXPECT_NE(stored, 0u) << "the check must stay on";
  EXPECT_EQ(d[at + 51], 1) << "the last reserved byte changed the sum";
  front.assign(d.begin(), d.begin() + stubSize);
  std::fill_n(front.begin() + at + 8, 4, 0);
  EXPECT_EQ(stored, crc32(0, front.data(), static_cast<uInt>(front.size())));
}

}  // namespace
