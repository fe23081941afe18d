// .ico files as people have them: an icon directory of images of any size up to 256 pixels,
// each a DIB (1, 4, 8, 24 or 32 bits per pixel with its AND mask) or a PNG file (the 256-pixel
// image usually is). ReadIcoFile checks every number of the file and decodes every image;
// DialogIcon makes the image the Linux stub's dialog shows at one size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovse {

// Pixels 0xAARRGGBB (alpha not premultiplied), row-major, top row first.
struct IconPicture {
  unsigned width = 0, height = 0;
  unsigned bitsPerPixel = 0;  // of the stored image; 32 for a PNG
  bool png = false;
  std::vector<uint32_t> pixels;
};

// Every image of the file, decoded; throws Failure naming `path` and the image (1-based, in
// directory order) on anything the file's own numbers do not account for: a directory or an
// image outside the file, images that overlap the directory, a size that differs from the
// directory's, a compressed or unknown DIB, a palette beyond its depth, rows or mask cut
// short, a PNG libpng cannot read.
std::vector<IconPicture> ReadIcoFile(const std::vector<uint8_t>& file, const std::string& path);

// The square image of `side` pixels drawn from the best image of the file: one of that size
// (the deepest colours among several), else the smallest larger one scaled down (each pixel
// the alpha-weighted average of the area it covers), else the largest smaller one scaled up
// (nearest neighbour). A source that is not square is stretched to the square.
IconPicture DialogIcon(const std::vector<IconPicture>& images, unsigned side);

}  // namespace ovse
