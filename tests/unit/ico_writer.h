// Test fixtures: .ICO files written from the format's definition (icon directory, then DIB
// images bottom row first with their AND masks), so the icon reader meets files it did not
// write itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ico {

// A pixel of the fixtures: 0xAARRGGBB; alpha 0 means "masked" in the AND mask.
using PixelAt = std::function<uint32_t(int x, int y)>;

// Red, green, blue quadrants and a transparent bottom-right one.
inline uint32_t Quadrants(int x, int y, int w, int h) {
  bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return 0xFFFF0000;
  if (right && !bottom) return 0xFF00FF00;
  if (!right && bottom) return 0xFF0000FF;
  return 0x00000000;
}

struct Image {
  int width = 32, height = 32;
  unsigned bits = 32;          // 1, 4, 8, 24 or 32 (anything else for damaged fixtures)
  PixelAt pixel;               // the color to store (looked up in the palette below 24 bits)
  std::vector<uint32_t> palette;  // 0x00RRGGBB, for bits <= 8
  bool withMask = true;
  bool png = false;            // store a PNG signature and junk instead of a DIB
  uint32_t compression = 0;
  int32_t headerHeight = 0;    // 0: twice the height, as the format wants
  uint32_t colorsUsed = 0;
};

inline void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

inline unsigned PaletteIndex(const Image& im, uint32_t color) {
  for (unsigned i = 0; i < im.palette.size(); ++i)
    if (im.palette[i] == (color & 0xFFFFFF)) return i;
  return 0;
}

inline std::string Dib(const Image& im) {
  if (im.png) return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x');
  std::string s;
  Put32(s, 40);
  Put32(s, uint32_t(im.width));
  Put32(s, uint32_t(im.headerHeight ? im.headerHeight : 2 * im.height));
  Put16(s, 1);
  Put16(s, im.bits);
  Put32(s, im.compression);
  Put32(s, 0);  // image size: may be 0 for uncompressed images
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, im.colorsUsed);
  Put32(s, 0);
  for (uint32_t c : im.palette) Put32(s, c & 0xFFFFFF);
  unsigned stride = (unsigned(im.width) * im.bits + 31) / 32 * 4;
  for (int y = im.height - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    for (int x = 0; x < im.width; ++x) {
      uint32_t c = im.pixel(x, y);
      switch (im.bits) {
        case 32:
          for (int k = 0; k < 4; ++k) row[4 * x + k] = char(c >> (8 * k));
          break;
        case 24:
          for (int k = 0; k < 3; ++k) row[3 * x + k] = char(c >> (8 * k));
          break;
        case 1: case 4: case 8: {
          unsigned bit = unsigned(x) * im.bits;
          row[bit / 8] = char(uint8_t(row[bit / 8]) | (PaletteIndex(im, c) << (8 - im.bits - bit % 8)));
          break;
        }
        default:
          break;
      }
    }
    s += row;
  }
  if (im.withMask) {
    unsigned maskStride = (unsigned(im.width) + 31) / 32 * 4;
    for (int y = im.height - 1; y >= 0; --y) {
      std::string row(maskStride, '\0');
      for (int x = 0; x < im.width; ++x)
        if ((im.pixel(x, y) >> 24) == 0) row[x / 8] = char(uint8_t(row[x / 8]) | (0x80 >> (x % 8)));
      s += row;
    }
  }
  return s;
}

// The whole file: header, one directory entry per image, the images in order.
inline std::string File(const std::vector<Image>& images) {
  std::string s;
  Put16(s, 0);
  Put16(s, 1);
  Put16(s, uint32_t(images.size()));
  std::vector<std::string> dibs;
  for (const Image& im : images) dibs.push_back(Dib(im));
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& im = images[i];
    s += char(im.width >= 256 ? 0 : im.width);
    s += char(im.height >= 256 ? 0 : im.height);
    s += char(im.bits <= 8 ? (1u << im.bits) & 0xFF : 0);
    s += '\0';
    Put16(s, 1);
    Put16(s, im.bits);
    Put32(s, uint32_t(dibs[i].size()));
    Put32(s, offset);
    offset += uint32_t(dibs[i].size());
  }
  for (const std::string& d : dibs) s += d;
  return s;
}

// A quadrant icon of 4 bits and more; below 24 bits its palette holds the three colors at
// indices chosen so that every bit of an index matters (the rest is black).
inline Image QuadrantImage(unsigned bits, int width = 32, int height = 32) {
  Image im;
  im.width = width;
  im.height = height;
  im.bits = bits;
  im.pixel = [width, height](int x, int y) { return Quadrants(x, y, width, height); };
  if (bits <= 8) {
    unsigned n = 1u << bits;
    im.palette.assign(n, 0);
    im.palette[n - 1] = 0xFF0000;
    im.palette[n / 2 + 1] = 0x00FF00;
    im.palette[3] = 0x0000FF;
  }
  return im;
}

// A 1-bit icon: left half red, right half green, bottom-right quadrant masked.
inline Image TwoColorImage(int width = 32, int height = 32) {
  Image im;
  im.width = width;
  im.height = height;
  im.bits = 1;
  im.palette = {0x00FF00, 0xFF0000};
  im.pixel = [width, height](int x, int y) -> uint32_t {
    if (x >= width / 2 && y >= height / 2) return 0;
    return x < width / 2 ? 0xFFFF0000 : 0xFF00FF00;
  };
  return im;
}

}  // namespace ico
