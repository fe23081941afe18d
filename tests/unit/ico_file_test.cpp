// The builder's .ico reader and the dialog icon it makes: every image kind decodes to the
// same pixels, every number of a damaged file is refused with the image named, and the
// source of each dialog size follows the rule (exact, else smallest larger scaled down with
// alpha-weighted averages, else largest smaller scaled up).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "ico_file.h"
#include "ico_writer.h"
#include "png_writer.h"

namespace {

using ovse::IconPicture;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An image entry whose bytes are a real PNG of `side` pixels (RGB, so opaque), painted by
// `pixel` (0x00RRGGBB).
ico::Image PngImage(int side, uint32_t (*pixel)(int, int, int)) {
  ico::Image im;
  im.width = im.height = side;
  im.bits = 32;
  im.pixel = [side, pixel](int x, int y) { return pixel(x, y, side); };
  return im;
}

// ico::File with the PNG image's bytes put in place of image `png`'s DIB.
std::string FileWithPng(std::vector<ico::Image> images, size_t png, int side, uint32_t (*pixel)(int, int, int)) {
  std::string file = ico::File(images);
  std::vector<uint32_t> pixels(size_t(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) pixels[size_t(y) * side + x] = pixel(x, y, side);
  std::vector<uint8_t> encoded = png::Encode(pixels.data(), side, side, side);
  // Every image after `png` moves; rewrite the directory's sizes and offsets.
  std::vector<std::string> blobs;
  for (size_t i = 0; i < images.size(); ++i)
    blobs.push_back(i == png ? std::string(encoded.begin(), encoded.end()) : ico::Dib(images[i]));
  std::string out = file.substr(0, 6 + 16 * images.size());
  uint32_t offset = uint32_t(out.size());
  for (size_t i = 0; i < images.size(); ++i) {
    std::string size, at;
    ico::Put32(size, uint32_t(blobs[i].size()));
    ico::Put32(at, offset);
    out.replace(6 + 16 * i + 8, 4, size);
    out.replace(6 + 16 * i + 12, 4, at);
    offset += uint32_t(blobs[i].size());
  }
  for (const std::string& b : blobs) out += b;
  return out;
}

uint32_t Yellow(int, int, int) { return 0xFFFF00; }

TEST(IcoFile, EveryImageKindDecodesToTheSamePixels) {
  for (unsigned bits : {1u, 4u, 8u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    ico::Image im = bits == 1 ? ico::TwoColorImage() : ico::QuadrantImage(bits);
    std::vector<IconPicture> p = ovse::ReadIcoFile(Bytes(ico::File({im})), "x.ico");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].bitsPerPixel, bits);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        uint32_t want = im.pixel(x, y);
        ASSERT_EQ(p[0].pixels[size_t(y) * 32 + x], want >> 24 ? want | 0xFF000000u : 0u) << x << "," << y;
      }
  }
  // A 32-bit image whose alpha bytes are all 0 takes its clear pixels from the mask.
  std::string file = ico::File({ico::QuadrantImage(32)});  // its mask clears the bottom right
  for (size_t i = 6 + 16 + 40 + 3; i < 6 + 16 + 40 + 32 * 32 * 4; i += 4) file[i] = 0;
  std::vector<IconPicture> p = ovse::ReadIcoFile(Bytes(file), "x.ico");
  EXPECT_EQ(p[0].pixels[0], 0xFFFF0000u);
  EXPECT_EQ(p[0].pixels[31 * 32 + 31], 0u);
  EXPECT_EQ(p[0].pixels[31 * 32], 0xFF0000FFu);
  // The PNG of the 256-pixel image.
  std::vector<IconPicture> withPng =
      ovse::ReadIcoFile(Bytes(FileWithPng({ico::QuadrantImage(32), PngImage(256, Yellow)}, 1, 256, Yellow)), "x.ico");
  ASSERT_EQ(withPng.size(), 2u);
  EXPECT_TRUE(withPng[1].png);
  EXPECT_EQ(withPng[1].width, 256u);
  EXPECT_EQ(withPng[1].pixels[255 * 256 + 255], 0xFFFFFF00u);
}

TEST(IcoFile, EveryNumberOfADamagedFileIsRefusedNamingTheImage) {
  const std::string good = ico::File({ico::QuadrantImage(4), ico::QuadrantImage(32)});
  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  auto u32 = [](uint32_t v) { std::string s; ico::Put32(s, v); return s; };
  const size_t second = 6 + 16, firstImage = 6 + 32;  // the second entry; the first image
  struct Case {
    const char* what;
    std::string file;
    const char* says;
  } cases[] = {
      {"not an icon file (type 2: a cursor)", with(2, "\x02"), "not an icon file"},
      {"no images", with(4, std::string("\0\0", 2)), "holds no image"},
      {"the directory past the end", good.substr(0, 30), "its directory of 2 images"},
      {"an image past the end", good.substr(0, good.size() - 1), "image 2: "},
      {"an image of 0 bytes", with(second + 8, u32(0)), "image 2: 0 bytes"},
      {"an image inside the directory", with(second + 12, u32(10)), "image 2: "},
      {"an offset near 4 GiB", with(second + 12, u32(0xFFFFFFF0u)), "image 2: "},
      {"a width unlike the directory's", with(0 + 6, "\x10"), "image 1: its bitmap is 32 x 64"},
      {"a bitmap header longer than the image", with(firstImage, u32(100000)), "image 1: its bitmap header"},
      {"a header shorter than 40 bytes", with(firstImage, u32(12)), "image 1: its bitmap header"},
      {"two colour planes", with(firstImage + 12, "\x02"), "image 1: 2 colour planes"},
      {"16 bits per pixel", with(firstImage + 14, "\x10"), "image 1: 16 bits per pixel"},
      {"a compressed bitmap", with(firstImage + 16, u32(2)), "image 1: a compressed bitmap"},
      {"more palette colours than 4 bits hold", with(firstImage + 32, u32(17)), "image 1: 17 palette colours"},
      {"rows cut short", with(6 + 8, u32(40 + 64 + 100)), "image 1: its pixels need"},
      {"a PNG signature with junk behind it", with(firstImage, std::string("\x89PNG\r\n\x1a\n", 8)), "image 1: its PNG cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ovse::ReadIcoFile(Bytes(c.file), "bad.ico");
      ADD_FAILURE() << "accepted";
    } catch (const ovse::Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.says), std::string::npos) << f.what();
      EXPECT_EQ(std::string(f.what()).rfind("bad.ico", 0), 0u) << f.what();
    }
  }
  // A palette of 3 colours and a pixel that names colour 15.
  ico::Image shortPalette = ico::QuadrantImage(4);
  shortPalette.palette = {0xFF0000, 0x00FF00, 0x0000FF};
  shortPalette.colorsUsed = 3;
  std::string file = ico::File({shortPalette});
  ovse::ReadIcoFile(Bytes(file), "x.ico");  // as written, every index is below 3
  file[6 + 16 + 40 + 3 * 4] = '\xF0';
  try {
    ovse::ReadIcoFile(Bytes(file), "x.ico");
    ADD_FAILURE() << "accepted";
  } catch (const ovse::Failure& f) {
    EXPECT_NE(std::string(f.what()).find("names palette colour 15 of 3"), std::string::npos) << f.what();
  }
}

IconPicture Solid(unsigned side, unsigned bits, uint32_t colour) {
  return IconPicture{side, side, bits, false, std::vector<uint32_t>(size_t{side} * side, colour)};
}

TEST(DialogIcon, EachSizeComesFromTheBestSourceByTheRule) {
  const IconPicture s16 = Solid(16, 32, 0xFF000010), s32 = Solid(32, 32, 0xFF000020),
                    s32deep = Solid(32, 32, 0xFF000021), s32poor = Solid(32, 8, 0xFF000022),
                    s48 = Solid(48, 32, 0xFF000030), s256 = Solid(256, 32, 0xFF000100);
  struct Case {
    const char* what;
    std::vector<IconPicture> images;
    unsigned side;
    uint32_t from;
  } cases[] = {
      {"the exact size", {s16, s32, s48, s256}, 32, 0xFF000020},
      {"the deepest colours among one size", {s32poor, s32deep}, 32, 0xFF000021},
      {"at 64: the smallest larger (256), not the nearer smaller (48)", {s16, s32, s48, s256}, 64, 0xFF000100},
      {"at 64 without larger ones: the largest smaller", {s16, s32, s48}, 64, 0xFF000030},
      {"at 32 from 16 and 48: 48", {s16, s48}, 32, 0xFF000030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IconPicture out = ovse::DialogIcon(c.images, c.side);
    EXPECT_EQ(out.width, c.side);
    EXPECT_EQ(out.height, c.side);
    ASSERT_EQ(out.pixels.size(), size_t{c.side} * c.side);
    for (uint32_t p : out.pixels) ASSERT_EQ(p, c.from);
  }
}

TEST(DialogIcon, ScalingDownAveragesByAlphaAndScalingUpRepeats) {
  // 4 x 4 to 2 x 2: each target pixel the area of 2 x 2 sources. Top left: two opaque reds and
  // two clear pixels (whose colour must not darken it): red at half alpha. Top right: red and
  // blue opaque, two clear. Bottom: all clear, and all opaque white.
  IconPicture src{4, 4, 32, false, std::vector<uint32_t>(16, 0)};
  auto set = [&](int x, int y, uint32_t c) { src.pixels[size_t(y) * 4 + x] = c; };
  set(0, 0, 0xFFFF0000), set(1, 1, 0xFFFF0000), set(1, 0, 0x00123456);
  set(2, 0, 0xFFFF0000), set(3, 0, 0xFF0000FF);
  for (int x = 2; x < 4; ++x)
    for (int y = 2; y < 4; ++y) set(x, y, 0xFFFFFFFF);
  IconPicture down = ovse::DialogIcon({src}, 2);
  EXPECT_EQ(down.pixels[0], 0x80FF0000u);
  EXPECT_EQ(down.pixels[1], 0x80800080u);
  EXPECT_EQ(down.pixels[2], 0u);
  EXPECT_EQ(down.pixels[3], 0xFFFFFFFFu);

  IconPicture up = ovse::DialogIcon({src}, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t from = src.pixels[size_t(y / 2) * 4 + x / 2];
      ASSERT_EQ(up.pixels[size_t(y) * 8 + x], from >> 24 ? from : 0u) << x << "," << y;  // clear is 0
    }
}

}  // namespace
