// The configuration block: its strings into their buffers, the caption only with its flag,
// the icon only behind its marker, and blocks beyond the format's limits refused before any
// buffer is overrun.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <libdeflate.h>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "platform/fileio.h"
#include "ico_writer.h"
#include "package/configuration.h"
#include "package/sfx_header.h"
#include "package/startup.h"
#include "platform/window.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The start-up buffers at their exact sizes, so a sanitizer build sees any overrun; and a
// private temporary folder, to see that no file is left in it (the icon is read in memory).
class ConfigurationTest : public ::testing::Test {
 protected:
  // The system's temporary folder is looked up before TMPDIR is redirected, as the lookup itself
  // follows TMPDIR. The process id keeps test processes running at the same time out of each
  // other's folder.
  void SetUp() override {
    Reset();
    tmp_ = fs::temp_directory_path() / ("ovse-config-test-" + std::to_string(::getpid()));
    fs::create_directories(tmp_);
    tmpEnv_.emplace("TMPDIR", tmp_.string());
  }
  // TMPDIR gets its old value back before the folder goes, so it does not name a folder that no
  // longer exists.
  void TearDown() override {
    testing_support::ResetRunState();
    tmpEnv_.reset();
    fs::remove_all(tmp_);
  }

  // Fresh, empty buffers and no icon, for the next case.
  void Reset() {
    // SetUp runs once per test, not per table row, so the loops call this themselves; otherwise
    // the texts or icon of one case could satisfy the checks of the next.
    testing_support::ResetRunState();
    texts_.Clear();
  }

  // Parses the block; false when it was refused (the abort frame came back with code 2).
  bool Parse(const std::string& block, uint8_t flags) {
    // Catch gives 0 on the way in. A refusal inside ParseConfiguration comes back to this line
    // with another value, so true is returned only when the parser ran to its end.
    if (Catch(walk.AbortFrame) != 0) return false;
    ParseConfiguration(walk, reinterpret_cast<const uint8_t*>(block.data()), unsigned(block.size()), flags);
    return true;
  }

  // Tests that write a package into this folder must remove it before asking.
  bool TemporaryFolderEmpty() const { return fs::is_empty(tmp_); }

  testing_support::ConfigurationTexts texts_;
  fs::path tmp_;
  // Optional, so that the variable can be set in SetUp and restored at a chosen point in TearDown
  // instead of when the fixture is destroyed.
  std::optional<testing_support::ScopedEnv> tmpEnv_;
};

// A 32 x 32 icon of 16 colors: 766 bytes, small enough for a block.
const std::string kIcon = ico::File({ico::QuadrantImage(4)});
const std::string kMarker = "\x1F\x1F";

// The block is a std::string because it holds NULs; the expected texts contain none and can be
// plain C strings.
struct BlockCase {
  const char* name;
  std::string block;
  uint8_t flags;
  const char* about;
  const char* command;
  const char* intro;
  const char* caption;
  bool icon;
};

// A block holds the about text, the command, a string that is skipped, the introduction and, with
// the flag, the caption. The marker is looked for right behind the last string the flags call for:
// without the flag, "Cap" stands where the marker should be and the icon is not found. A block
// that is cut short or has a damaged icon is still accepted, with whatever is lacking left empty.
TEST_F(ConfigurationTest, StringsCaptionAndIconMarker) {
  const BlockCase cases[] = {
      {"four strings", "About\0setup.exe /q\0skipped\0Intro\0"s, 0,
       "About", "setup.exe /q", "Intro", "", false},
      {"five strings without the caption flag: no caption",
       "A\0C\0S\0I\0Caption\0"s, 0, "A", "C", "I", "", false},
      {"five strings with the caption flag", "A\0C\0S\0I\0Caption\0"s, CustomCaptionFlag,
       "A", "C", "I", "Caption", false},
      {"caption flag and an empty fifth string", "A\0C\0S\0I\0\0"s, CustomCaptionFlag,
       "A", "C", "I", "", false},
      {"every string empty", "\0\0\0\0"s, 0, "", "", "", "", false},
      {"icon marker right behind string 4", "A\0C\0S\0I\0"s + kMarker + kIcon, 0,
       "A", "C", "I", "", true},
      {"icon marker behind the caption", "A\0C\0S\0I\0Cap\0"s + kMarker + kIcon,
       CustomCaptionFlag, "A", "C", "I", "Cap", true},
      {"no caption flag: a marker behind a fifth string is not found",
       "A\0C\0S\0I\0Cap\0"s + kMarker + kIcon, 0, "A", "C", "I", "", false},
      {"bytes behind the last string that are not the marker",
       "A\0C\0S\0I\0\x1F\x20garbage"s, 0, "A", "C", "I", "", false},
      {"half a marker before an icon", "A\0C\0S\0I\0\x1F\x1E"s + kIcon, 0, "A", "C", "I", "", false},
      {"the other half of a marker before an icon", "A\0C\0S\0I\0\x1E\x1F"s + kIcon, 0,
       "A", "C", "I", "", false},
      {"one marker byte only", "A\0C\0S\0I\0\x1F"s, 0, "A", "C", "I", "", false},
      {"block ending right behind the last NUL", "A\0C\0S\0I\0"s, 0, "A", "C", "I", "", false},
      {"marker and a damaged icon file", "A\0C\0S\0I\0"s + kMarker + kIcon.substr(0, 30), 0,
       "A", "C", "I", "", false},
      {"marker and no icon bytes", "A\0C\0S\0I\0"s + kMarker, 0, "A", "C", "I", "", false},
      {"block cut inside string 2", "About\0setup"s, 0, "About", "setup", "", "", false},
      {"empty block", ""s, CustomCaptionFlag, "", "", "", "", false},
      {"a long skipped string is never copied", "A\0C\0"s + std::string(3000, 's') + "\0I\0"s, 0,
       "A", "C", "I", "", false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_TRUE(Parse(c.block, c.flags)) << "refused";
    EXPECT_STREQ(run.aboutText, c.about);
    EXPECT_STREQ(runCommand, c.command);
    EXPECT_STREQ(run.introText, c.intro);
    EXPECT_STREQ(run.captionText, c.caption);
    EXPECT_EQ(customIcon != 0, c.icon);
    if (c.icon) {
      const plat::IconImage* image = plat::GetIconImage(customIcon);
      ASSERT_NE(image, nullptr);
      // A pixel is compared because a handle alone would not show that the image was decoded.
      EXPECT_EQ(image->pixels[0], 0xFFFF0000u);
    }
    EXPECT_TRUE(TemporaryFolderEmpty()) << "a file stayed behind";
  }
}

// Lengths are without the NUL, so a text of 515 characters takes 516 bytes in its buffer.
struct LimitCase {
  const char* name;
  size_t about, command, intro, caption;  // string lengths
  uint8_t flags;
  bool accepted;
};

// The first case fills the four texts to their longest at once, and the next four go one character
// over in a single text, so a refusal can be put down to that text.
TEST_F(ConfigurationTest, StringsLongerThanTheirBuffersAreRefused) {
  const LimitCase cases[] = {
      {"every string at its longest", 515, 199, 255, 64, CustomCaptionFlag, true},
      {"about text one too long", 516, 0, 0, 0, 0, false},
      {"command one too long", 0, 200, 0, 0, 0, false},
      {"introduction one too long", 0, 0, 256, 0, 0, false},
      {"caption one too long", 0, 0, 0, 65, CustomCaptionFlag, false},
      {"a long fifth string without the caption flag is not a caption", 0, 0, 0, 3000, 0, true},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Different fill letters show up a text that landed in the wrong buffer. The fifth string is
    // written in every case, flag or not, if only as a lone NUL.
    std::string block = std::string(c.about, 'a') + '\0' + std::string(c.command, 'c') + '\0' +
                        "skip\0"s + std::string(c.intro, 'i') + '\0' + std::string(c.caption, 'k') + '\0';
    EXPECT_EQ(Parse(block, c.flags), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(std::string(run.aboutText), std::string(c.about, 'a'));
      EXPECT_EQ(std::string(runCommand), std::string(c.command, 'c'));
      EXPECT_EQ(std::string(run.introText), std::string(c.intro, 'i'));
      // Without the flag the caption must stay empty, even with 3,000 characters in the fifth
      // place.
      EXPECT_EQ(std::string(run.captionText), c.flags ? std::string(c.caption, 'k') : "");
    }
  }
}

// ---- The block as stored in the package ------------------------------------------------

std::string Deflate(const std::string& decoded) {
  // This is raw Deflate, without a zlib or gzip wrapper. Level 12 is the library's strongest.
  libdeflate_compressor* c = libdeflate_alloc_compressor(12);
  // libdeflate returns 0 when the output does not fit; a buffer of the bound's size rules that
  // out, and it is cut to the real length below.
  std::string out(libdeflate_deflate_compress_bound(c, decoded.size()), '\0');
  size_t n = libdeflate_deflate_compress(c, decoded.data(), decoded.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

// One stored (uncompressed) Deflate block: exactly 5 bytes more than the data.
std::string StoredBlock(const std::string& decoded) {
  // The first byte marks the final block, of the stored type. The length follows in little-endian
  // order, then its complement: 1495 is 0x05D7, so the bytes are D7 05 28 FA. The length field has
  // 16 bits, so the data must not exceed 65,535 bytes.
  std::string out = "\x01"s;
  uint16_t len = uint16_t(decoded.size());
  out += char(len & 0xFF);
  out += char(len >> 8);
  out += char(~len & 0xFF);
  out += char((~len >> 8) & 0xFF);
  return out + decoded;
}

// Four strings whose skipped third string makes the decoded block `bytes` long.
std::string BlockOfSize(size_t bytes) {
  // Head and tail take 13 and 7 bytes, so 1495 bytes need 1475 filler characters. A size below 20
  // would wrap the unsigned subtraction around.
  std::string head = "About\0run.sh\0"s, tail = "\0Intro\0"s;
  return head + std::string(bytes - head.size() - tail.size(), 's') + tail;
}

struct StoredCase {
  const char* name;
  std::string stored;      // the stream written into the package
  long configOffset;       // -1: where the stream starts in the file
  long stubSizeDelta;      // stubSize = where the stream starts + stored length + this
  bool accepted;
  const char* about;       // when accepted
};

// Two limits are tested separately: stored blocks do not shrink, so their size in the file can be
// set to the byte (1495 + 5 = 1500), while runs of one letter compress so well that just the
// decoded size goes over.
TEST_F(ConfigurationTest, BlockReadFromThePackage) {
  const std::string prefix(300, 'P');  // stands for the stub image in front of the block
  const StoredCase cases[] = {
      {"no block (configOffset 0)", Deflate("About\0run.sh\0\0Intro\0"s), 0, 0, true, ""},
      {"a block compressed by the builder's library", Deflate("About\0run.sh\0\0Intro\0"s), -1, 0,
       true, "About"},
      {"stored at the limit of 1,500 bytes", StoredBlock(BlockOfSize(1495)), -1, 0, true, "About"},
      {"stored one byte over the limit", StoredBlock(BlockOfSize(1496)), -1, 0, false, nullptr},
      {"decoded to the limit of 3,584 bytes", Deflate(BlockOfSize(3584)), -1, 0, true, "About"},
      {"decoded one byte over the limit", Deflate(BlockOfSize(3585)), -1, 0, false, nullptr},
      {"decoded far over the limit", Deflate(BlockOfSize(60000)), -1, 0, false, nullptr},
      {"configOffset behind stubSize", Deflate("A\0"s), -1, -400, false, nullptr},
      {"a length that cut to 16 bits would look small", Deflate("A\0"s), -1, 65536, false, nullptr},
      {"the package ends inside the block", Deflate("About\0run.sh\0\0Intro\0"s), -1, 8, false,
       nullptr},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    fs::path package = tmp_ / "package.bin";
    { std::ofstream(package, std::ios::binary) << prefix << c.stored; }
    // The stream above lives in a scope of its own, so it is flushed and closed before the package
    // is opened for reading.
    walk.packageHandle = FsOpen(package.c_str(), OpenReadOnly);
    ASSERT_GT(walk.packageHandle, 0);
    // -1 stands for the real start, 300 here; 0 is passed on as it is and means there is no block.
    uint32_t configOffset = c.configOffset < 0 ? uint32_t(prefix.size()) : uint32_t(c.configOffset);
    // With a delta of 0 the stub ends exactly where the stream does. With 8 the block claims more
    // bytes than the file has, and with 65536 its length keeps the same low 16 bits as the true
    // one.
    uint32_t stubSize = uint32_t(long(prefix.size() + c.stored.size()) + c.stubSizeDelta);

    // The lambda keeps the function that armed the abort frame running while the block is loaded,
    // and brings both outcomes to one place, so the package is closed and removed after a refusal
    // too.
    bool accepted = [&] {
      if (Catch(walk.AbortFrame) != 0) return false;
      LoadConfiguration(walk, configOffset, stubSize, 0);
      return true;
    }();
    FsClose(walk.packageHandle);
    // walk outlives the case, so it must not keep the number of a closed handle.
    walk.packageHandle = 0;
    fs::remove(package);

    EXPECT_EQ(accepted, c.accepted);
    if (accepted && c.accepted) {
      EXPECT_STREQ(run.aboutText, c.about);
      // With offset 0 nothing is read, and the texts stay as Reset left them.
      EXPECT_STREQ(runCommand, configOffset ? "run.sh" : "");
      EXPECT_STREQ(run.introText, configOffset ? "Intro" : "");
    }
  }
}

// The whole path in one go: read from the file, decompress, split the strings, take the caption by
// its flag and the icon behind its marker. Decoded, the block has 28 + 2 + 766 = 796 bytes, well
// within the limit.
TEST_F(ConfigurationTest, IconFromThePackageBlock) {
  std::string stored = Deflate("About\0run.sh\0\0Intro\0Caption\0"s + kMarker + kIcon);
  fs::path package = tmp_ / "package.bin";
  { std::ofstream(package, std::ios::binary) << "stub" << stored; }
  walk.packageHandle = FsOpen(package.c_str(), OpenReadOnly);
  ASSERT_GT(walk.packageHandle, 0);
  // The offset 4 is the length of "stub", and the stub size ends the block at the end of the file.
  // A result of 0 means that nothing was refused.
  ASSERT_EQ(testing_support::RunUnderAbortFrame(walk, 
                [&] { LoadConfiguration(walk, 4, uint32_t(4 + stored.size()), CustomCaptionFlag); }),
            0);
  FsClose(walk.packageHandle);
  walk.packageHandle = 0;
  // The package lies in the watched folder, so it has to go before the check that the folder is
  // empty.
  fs::remove(package);
  EXPECT_STREQ(run.captionText, "Caption");
  ASSERT_NE(customIcon, 0);
  const plat::IconImage* image = plat::GetIconImage(customIcon);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixels[0], 0xFFFF0000u);
  EXPECT_TRUE(TemporaryFolderEmpty()) << "a file stayed behind";
}

}  // namespace
