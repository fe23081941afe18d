// The .ICO reader behind ExtractIcon: image kinds, the choice among several sizes, damaged
// files (every size and offset in a file is outside input), and the icon handles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ico_writer.h"
#include "platform/window.h"

namespace {

namespace fs = std::filesystem;

// Puts the bytes on disk, since the reader takes a path, and removes them when the scope ends, so
// an early return from a failed ASSERT leaves no file behind.
class IconFile {
 public:
  explicit IconFile(const std::string& bytes) {
    // The process id keeps test processes running side by side apart; the counter keeps apart the
    // files of one process, which may exist at the same time.
    path_ = fs::temp_directory_path() / ("ovse-icon-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++) + ".ico");
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before a
    // test passes the path on.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~IconFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
  static inline int counter_ = 0;
};

// Extracts, hands the image to check, and destroys the icon again.
template <class Check>
void WithIcon(const std::string& bytes, Check check) {
  IconFile file(bytes);
  plat::HICON icon = plat::ExtractIcon(0, file.path().c_str(), 0);
  // ExtractIcon answers 0 for a file it can't read and 1 for one without a usable icon, so only
  // values above 1 are handles.
  ASSERT_GT(icon, 1) << "no icon";
  const plat::IconImage* image = plat::GetIconImage(icon);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, 32);
  ASSERT_EQ(image->height, 32);
  // An ASSERT that fails inside a check written as a lambda leaves just that lambda, so the icon
  // is still destroyed below.
  check(*image);
  EXPECT_TRUE(plat::DestroyIcon(icon));
  EXPECT_EQ(plat::GetIconImage(icon), nullptr);
}

// Rows run from the top with 32 pixels in each, so (31, 15) is pixels[511]. WithIcon has asserted
// the 32 x 32 size before a check gets here.
uint32_t At(const plat::IconImage& image, int x, int y) { return image.pixels[y * 32 + x]; }

struct KindCase {
  const char* name;
  ico::Image image;
};

// The masked quadrant must come out as 0, not as opaque black: with a palette its pixels are
// stored as index 0, black, and only the mask tells them from a real black.
TEST(IconImageKinds, EveryDepthDecodesToTheSamePixels) {
  const KindCase cases[] = {
      {"4 bits", ico::QuadrantImage(4)},
      {"8 bits", ico::QuadrantImage(8)},
      {"24 bits", ico::QuadrantImage(24)},
      {"32 bits, alpha", ico::QuadrantImage(32)},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    WithIcon(ico::File({c.image}), [](const plat::IconImage& image) {
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(At(image, x, y), ico::Quadrants(x, y, 32, 32)) << x << "," << y;
    });
  }
}

// The palette has no black, so the writer stores the masked pixels as index 0, which is green. The
// zeros expected at (16, 16) and (31, 31) can therefore come only from the mask.
TEST(IconImageKinds, OneBitIconUsesItsPaletteAndMask) {
  WithIcon(ico::File({ico::TwoColorImage()}), [](const plat::IconImage& image) {
    EXPECT_EQ(At(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(image, 15, 31), 0xFFFF0000u);
    EXPECT_EQ(At(image, 16, 0), 0xFF00FF00u);
    EXPECT_EQ(At(image, 31, 15), 0xFF00FF00u);
    EXPECT_EQ(At(image, 16, 16), 0u);
    EXPECT_EQ(At(image, 31, 31), 0u);
  });
}

TEST(IconImageKinds, ThirtyTwoBitsWithoutAlphaFallBackToTheMask) {
  ico::Image im = ico::QuadrantImage(32);
  // Colors without alpha; the mask still marks the bottom-right quadrant.
  im.pixel = [](int x, int y) {
    uint32_t q = ico::Quadrants(x, y, 32, 32);
    return q == 0 ? 0u : (q & 0xFFFFFF) | 0x01000000u;
  };
  // Alpha 1 everywhere but the masked part: the alpha channel is used, not the mask.
  WithIcon(ico::File({im}), [](const plat::IconImage& image) {
    // The alpha of 1 is kept as it stands, not raised to 0xFF: one nonzero alpha in the image is
    // enough to make the channel count.
    EXPECT_EQ(At(image, 0, 0), 0x01FF0000u);
    EXPECT_EQ(At(image, 31, 31), 0u);
  });
  im.pixel = [](int x, int y) { return ico::Quadrants(x, y, 32, 32) & 0xFFFFFF; };
  // All alpha 0: the writer marks every pixel as masked, so take a mask of our own.
  std::string file = ico::File({im});
  // The mask ends the file because this is its only image: 32 rows of 32 bits, 4 bytes a row with
  // no padding, 128 bytes in all.
  size_t maskStart = file.size() - 32 * 4;
  for (size_t i = maskStart; i < file.size(); ++i) file[i] = 0;
  for (int y = 0; y < 16; ++y) {  // bottom 16 rows of the image are the first mask rows
    // Bytes 2 and 3 of a mask row hold x = 16 to 31, so together with the row range this masks
    // exactly the bottom-right quadrant.
    file[maskStart + 4 * y + 2] = char(0xFF);
    file[maskStart + 4 * y + 3] = char(0xFF);
  }
  WithIcon(file, [](const plat::IconImage& image) {
    // Where the mask bit is clear, the stored 0x00FF0000 has to come back as opaque 0xFFFF0000.
    EXPECT_EQ(At(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(image, 31, 0), 0xFF00FF00u);
    EXPECT_EQ(At(image, 0, 31), 0xFF0000FFu);
    EXPECT_EQ(At(image, 31, 31), 0u);
  });
}

// The file ends right after the colors, so a missing mask must not count as truncation as long as
// the alpha channel gives the transparency.
TEST(IconImageKinds, ThirtyTwoBitsWithoutAMaskUseAlpha) {
  ico::Image im = ico::QuadrantImage(32);
  im.withMask = false;
  WithIcon(ico::File({im}), [](const plat::IconImage& image) {
    EXPECT_EQ(At(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(image, 31, 31), 0u);
  });
}

TEST(IconImageKinds, OtherSizesAreScaledToTheControl) {
  // Widths whose rows need padding (18 px at 24 bits is 54 bytes, stored in 56).
  for (int side : {16, 18, 48, 64}) {
    for (unsigned bits : {4u, 24u}) {
      SCOPED_TRACE(std::to_string(side) + " px, " + std::to_string(bits) + " bits");
      WithIcon(ico::File({ico::QuadrantImage(bits, side, side)}), [](const plat::IconImage& image) {
        // The probes are corners and quadrant centers, away from the middle lines, so the test
        // doesn't depend on which source pixel the scaling picks at a color edge.
        EXPECT_EQ(At(image, 0, 0), 0xFFFF0000u);
        EXPECT_EQ(At(image, 31, 0), 0xFF00FF00u);
        EXPECT_EQ(At(image, 0, 31), 0xFF0000FFu);
        EXPECT_EQ(At(image, 31, 31), 0u);
        EXPECT_EQ(At(image, 8, 8), 0xFFFF0000u);
        EXPECT_EQ(At(image, 24, 24), 0u);
      });
    }
  }
}

// ---- Choosing among several images --------------------------------------------------------

// An image whose every pixel is one opaque color, to tell the chosen one by.
ico::Image Solid(int side, unsigned bits, uint32_t rgb) {
  // Needs at least 4 bits, because QuadrantImage fills palette entry 3 and a 1-bit palette has
  // just two entries.
  ico::Image im = ico::QuadrantImage(bits, side, side);
  im.pixel = [rgb](int, int) { return 0xFF000000u | rgb; };
  // Entry 1 is free at 4 and 8 bits, where QuadrantImage uses 3, 9, 15 and 3, 129, 255. Without
  // this the color would not be found and index 0, black, would be stored.
  if (bits <= 8) im.palette[1] = rgb;
  return im;
}

struct ChoiceCase {
  const char* name;
  std::vector<ico::Image> images;
  uint32_t expected;
};

// Size decides before depth: a 4-bit image of 32 pixels beats a 32-bit one of 48. The right image
// is not the first in any row, so a reader that just takes the first fails them all.
TEST(IconChoice, BestFitForTheControl) {
  ico::Image png = Solid(32, 32, 0x111111);
  // The directory entry still promises 32 x 32 at 32 bits, the best fit on paper, so the reader
  // has to look at the image data to pass it over.
  png.png = true;
  const ChoiceCase cases[] = {
      {"exact size over smaller and larger",
       {Solid(16, 8, 0x000001), Solid(48, 32, 0x000002), Solid(32, 4, 0x000003)}, 0xFF000003},
      {"the deepest of the exact size",
       {Solid(32, 4, 0x000001), Solid(32, 32, 0x000002), Solid(32, 8, 0x000003)}, 0xFF000002},
      {"larger over smaller", {Solid(16, 32, 0x000001), Solid(48, 8, 0x000002)}, 0xFF000002},
      {"the nearest larger", {Solid(64, 32, 0x000001), Solid(48, 8, 0x000002)}, 0xFF000002},
      {"the largest smaller", {Solid(16, 32, 0x000001), Solid(24, 4, 0x000002)}, 0xFF000002},
      {"a PNG image is passed over", {png, Solid(16, 24, 0x000002)}, 0xFF000002},
      {"a damaged image is passed over",
       {[] { ico::Image im = Solid(32, 32, 0x000001); im.bits = 16; return im; }(),
        Solid(16, 24, 0x000002)},
       0xFF000002},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    WithIcon(ico::File(c.images), [&](const plat::IconImage& image) {
      EXPECT_EQ(At(image, 0, 0), c.expected);
      EXPECT_EQ(At(image, 31, 31), c.expected);
    });
  }
}

// ---- Files that hold no icon, damaged files -----------------------------------------------

std::string Patched(std::string s, size_t at, uint32_t value, int bytes = 4) {
  // Overwrites in place, low byte first as the format stores numbers, and never lengthens the
  // string, so at + bytes must lie within it. Patched(good, 2, 2, 2) writes 02 00 over the type
  // word.
  for (int i = 0; i < bytes; ++i) s[at + i] = char(value >> (8 * i));
  return s;
}

struct DamagedCase {
  const char* name;
  std::string bytes;
};

TEST(IconDamaged, NoIconFromAFileOutsideTheFormat) {
  const std::string good = ico::File({ico::QuadrantImage(8)});
  const std::string deep = ico::File({ico::QuadrantImage(32)});
  ico::Image maskless = ico::QuadrantImage(32);
  maskless.withMask = false;
  const std::string unmasked = ico::File({maskless});
  const size_t dib = 6 + 16;  // the one image starts behind the directory
  // The same file one byte shorter, its directory entry telling the truth about that.
  auto cut = [](const std::string& file) {
    // The 8-bit file of 2238 bytes becomes 2237 and its entry says 2215, so the directory agrees
    // with the file and only the sizes worked out from the DIB header show the loss.
    return Patched(file.substr(0, file.size() - 1), 6 + 8, uint32_t(file.size() - 6 - 16 - 1));
  };
  ico::Image png = ico::QuadrantImage(32);
  png.png = true;
  // Offsets from 6 are in the directory entry (+8 size, +12 offset), those from dib in the image
  // header (+4 width, +8 height, +14 bits, +16 compression, +32 colors used). In the wrapping case
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would pass a plain comparison with the file size.
  const DamagedCase cases[] = {
      {"empty file", ""},
      {"shorter than the header", good.substr(0, 5)},
      {"a cursor file (type 2)", Patched(good, 2, 2, 2)},
      {"reserved word not 0", Patched(good, 0, 1, 2)},
      {"no images", Patched(good, 4, 0, 2)},
      {"more entries than the file holds", Patched(good, 4, 200, 2)},
      {"directory cut short", good.substr(0, 6 + 10)},
      {"image offset behind the end", Patched(good, 6 + 12, uint32_t(good.size()) + 1)},
      {"image size behind the end", Patched(good, 6 + 8, uint32_t(good.size()))},
      {"offset plus size wrapping around", Patched(Patched(good, 6 + 12, 0xFFFFFFF0u), 6 + 8, 0x20)},
      {"file shorter than its directory says", good.substr(0, good.size() - 1)},
      {"mask cut short", cut(good)},
      {"colors cut short, no mask", cut(unmasked)},
      {"header size beyond the image", Patched(good, dib, 0x10000)},
      {"header size too small", Patched(good, dib, 12)},
      {"width 0", Patched(good, dib + 4, 0)},
      {"width 257", Patched(good, dib + 4, 257)},
      {"negative height", Patched(good, dib + 8, uint32_t(-64))},
      {"height 0", Patched(good, dib + 8, 0)},
      {"height 1024", Patched(good, dib + 8, 1024)},
      {"16 bits per pixel", Patched(good, dib + 14, 16, 2)},
      {"compressed (RLE8)", Patched(good, dib + 16, 1)},
      {"palette larger than the depth", Patched(good, dib + 32, 257)},
      {"unused palette pushing the colors out", Patched(deep, dib + 32, 256)},
      {"only a PNG image", ico::File({png})},
      {"not an icon at all", std::string("GIF89a") + std::string(200, '\0')},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    IconFile file(c.bytes);
    plat::HICON icon = plat::ExtractIcon(0, file.path().c_str(), 0);
    EXPECT_EQ(icon, 1) << "an icon from a damaged file";
    // Handles are limited, so an icon that appears against expectation is given back before the
    // next case.
    if (icon > 1) plat::DestroyIcon(icon);
  }
}

// Under the sanitizers, any read outside the file fails these; elsewhere they show that every
// damaged file gives either no icon or a whole 32 x 32 one.
void ExpectNoIconOrAWholeOne(const std::string& bytes) {
  IconFile file(bytes);
  plat::HICON icon = plat::ExtractIcon(0, file.path().c_str(), 0);
  // Running out of handles also gives 0, so an icon not released by an earlier call would show up
  // here after enough files.
  ASSERT_NE(icon, 0) << "a readable file is never a failure";
  if (icon == 1) return;
  const plat::IconImage* image = plat::GetIconImage(icon);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 32);
  EXPECT_EQ(image->height, 32);
  plat::DestroyIcon(icon);
}

// Either result is accepted, because a cut through the second image leaves the first one whole.
TEST(IconDamaged, EveryPrefixOfAFile) {
  const std::string good = ico::File({ico::QuadrantImage(4, 16, 16), ico::QuadrantImage(8)});
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    ExpectNoIconOrAWholeOne(good.substr(0, n));
  }
}

TEST(IconDamaged, EveryHeaderByteChanged) {
  // Two images: the header, both directory entries, the DIB headers and the palettes.
  const std::string good = ico::File({ico::QuadrantImage(4, 16, 16), ico::QuadrantImage(32)});
  // The first image starts at 38 and takes 296 bytes (40 header, 64 palette, 128 colors, 64 mask),
  // so the second starts at 334.
  const size_t first = 6 + 2 * 16, second = first + ico::Dib(ico::QuadrantImage(4, 16, 16)).size();
  std::vector<size_t> positions;
  // Runs through the 16 palette entries of 4 bytes behind the first header; the 32-bit image has
  // no palette, so 40 bytes are enough for it below.
  for (size_t i = 0; i < first + 40 + 64; ++i) positions.push_back(i);
  for (size_t i = second; i < second + 40; ++i) positions.push_back(i);
  for (size_t at : positions)
    for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
      // A fresh copy for each value, so that one byte at a time differs from the good file.
      std::string bytes = good;
      bytes[at] = char(value);
      ExpectNoIconOrAWholeOne(bytes);
    }
}

TEST(IconDamaged, UnreadableFileIsAFailure) {
  // A missing file gives 0, while a folder, which exists but holds no icon, gives 1.
  EXPECT_EQ(plat::ExtractIcon(0, "/nonexistent/ovse/icon.ico", 0), 0);
  EXPECT_EQ(plat::ExtractIcon(0, fs::temp_directory_path().c_str(), 0), 1);  // a folder
}

TEST(IconDamaged, OnlyIndexZeroExists) {
  IconFile file(ico::File({ico::QuadrantImage(32)}));
  // The file is good, so the 1 comes from the index alone.
  EXPECT_EQ(plat::ExtractIcon(0, file.path().c_str(), 1), 1);
}

// ---- Handles ------------------------------------------------------------------------------

TEST(IconHandles, HandlesRunOutAndComeBack) {
  IconFile file(ico::File({ico::QuadrantImage(24)}));
  std::vector<plat::HICON> icons;
  for (;;) {
    plat::HICON icon = plat::ExtractIcon(0, file.path().c_str(), 0);
    // The same file was readable a moment ago, so 0 here means that no handle is left.
    if (icon == 0) break;
    ASSERT_GT(icon, 1);
    for (plat::HICON other : icons) ASSERT_NE(icon, other);
    icons.push_back(icon);
    // Ends the loop if handles turn out to be unlimited.
    ASSERT_LT(icons.size(), 100u) << "handles never run out";
  }
  // Also guards the calls to back() below, which are undefined on an empty vector.
  ASSERT_GE(icons.size(), 1u);
  EXPECT_TRUE(plat::DestroyIcon(icons.back()));
  EXPECT_FALSE(plat::DestroyIcon(icons.back())) << "destroyed twice";
  plat::HICON again = plat::ExtractIcon(0, file.path().c_str(), 0);
  // All other handles are still held, so the one just freed is the only one that can be given out.
  EXPECT_EQ(again, icons.back());
  // The last entry is valid again because its number was reissued. Releasing them all also leaves
  // the table free for later tests.
  for (plat::HICON icon : icons) EXPECT_TRUE(plat::DestroyIcon(icon));
  EXPECT_FALSE(plat::DestroyIcon(0));
  EXPECT_FALSE(plat::DestroyIcon(1));
  EXPECT_EQ(plat::GetIconImage(0), nullptr);
}

// ---- An icon written by an independent producer --------------------------------------------

TEST(IconFromImageMagick, QuadrantsDrawnByConvert) {
  // The shell's own lookup decides, so machines without the tool skip the test instead of failing
  // it.
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  fs::path path = fs::temp_directory_path() / ("ovse-icon-im-" + std::to_string(::getpid()) + ".ico");
  // The 16 and 48 pixel copies make the reader choose; only the 32 pixel original matches pixel
  // for pixel, without scaling. Lime is the full 0x00FF00 that Quadrants expects.
  std::string command =
      "convert -size 32x32 xc:none -fill red -draw 'rectangle 0,0 15,15' -fill lime "
      "-draw 'rectangle 16,0 31,15' -fill blue -draw 'rectangle 0,16 15,31' "
      "\\( +clone -resize 16x16 \\) \\( -clone 0 -resize 48x48 \\) " + path.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  plat::HICON icon = plat::ExtractIcon(0, path.c_str(), 0);
  // Removed before the first check on the icon, so a failure there leaves no file; the pixels are
  // read afterwards without it.
  fs::remove(path);
  ASSERT_GT(icon, 1);
  const plat::IconImage* image = plat::GetIconImage(icon);
  ASSERT_NE(image, nullptr);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(At(*image, x, y), ico::Quadrants(x, y, 32, 32)) << x << "," << y;
  plat::DestroyIcon(icon);
}

}  // namespace
