#include "ico_file.h"

#include <algorithm>

#include "failure.h"
#include "le_bytes.h"
#include "png_decode.h"

namespace ovse {
namespace {

constexpr unsigned kDirectoryBytes = 6, kEntryBytes = 16, kDibHeaderBytes = 40;
constexpr unsigned kMaxSide = 256;  // a directory entry's byte, with 0 for 256

struct Entry {
  unsigned width, height;
  const uint8_t* bytes;
  uint32_t size;
};

[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
  throw Failure(where + ": " + what);
}

IconPicture DecodeDib(const Entry& e, const std::string& where) {
  if (e.size < kDibHeaderBytes) Refuse(where, "its bitmap header is cut short");
  const uint8_t* d = e.bytes;
  uint32_t headerSize = Get32(d);
  int32_t width = static_cast<int32_t>(Get32(d + 4)), height = static_cast<int32_t>(Get32(d + 8));
  unsigned planes = Get16(d + 12), bits = Get16(d + 14);
  uint32_t compression = Get32(d + 16), colorsUsed = Get32(d + 32);
  if (headerSize < kDibHeaderBytes || headerSize > e.size)
    Refuse(where, "its bitmap header of " + std::to_string(headerSize) + " bytes does not fit its " +
                      std::to_string(e.size));
  if (width != static_cast<int32_t>(e.width) || height != 2 * static_cast<int32_t>(e.height))
    Refuse(where, "its bitmap is " + std::to_string(width) + " x " + std::to_string(height) +
                      " (colours and mask), not the directory's " + std::to_string(e.width) + " x " +
                      std::to_string(e.height) + " twice");
  if (planes != 1) Refuse(where, std::to_string(planes) + " colour planes; an icon has 1");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    Refuse(where, std::to_string(bits) + " bits per pixel; icons have 1, 4, 8, 24 or 32");
  if (compression != 0) Refuse(where, "a compressed bitmap (kind " + std::to_string(compression) + ")");
  uint64_t paletteCount = bits <= 8 ? (colorsUsed ? colorsUsed : 1u << bits) : colorsUsed;
  if ((bits <= 8 && paletteCount > (1u << bits)) || paletteCount > 256)
    Refuse(where, std::to_string(colorsUsed) + " palette colours for " + std::to_string(bits) + " bits");

  uint64_t colorStride = (uint64_t{e.width} * bits + 31) / 32 * 4;
  uint64_t maskStride = (uint64_t{e.width} + 31) / 32 * 4;
  uint64_t palette = headerSize, colors = palette + paletteCount * 4;
  uint64_t mask = colors + colorStride * e.height, end = mask + maskStride * e.height;
  bool hasMask = end <= e.size;
  if (!hasMask && (bits != 32 || mask > e.size))  // a 32-bit image may leave its mask out
    Refuse(where, "its pixels need " + std::to_string(bits == 32 ? mask : end) + " bytes; it has " +
                      std::to_string(e.size));

  IconPicture p{e.width, e.height, bits, false, std::vector<uint32_t>(size_t{e.width} * e.height)};
  bool anyAlpha = false;
  for (unsigned y = 0; y < e.height; ++y) {
    const uint8_t* row = d + colors + (e.height - 1 - y) * colorStride;  // bottom row first
    for (unsigned x = 0; x < e.width; ++x) {
      uint32_t c;
      if (bits == 32) {
        c = Get32(row + 4 * x);
      } else if (bits == 24) {
        c = row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
      } else {
        unsigned bit = x * bits, index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= paletteCount) Refuse(where, "a pixel names palette colour " + std::to_string(index) +
                                                     " of " + std::to_string(paletteCount));
        const uint8_t* quad = d + palette + 4 * index;
        c = quad[0] | quad[1] << 8 | quad[2] << 16;
      }
      anyAlpha |= (c >> 24) != 0;
      p.pixels[y * e.width + x] = c;
    }
  }
  if (bits == 32 && anyAlpha) return p;
  // No alpha channel: the mask decides (1 = clear); a 32-bit image with neither is opaque.
  for (unsigned y = 0; y < e.height; ++y) {
    const uint8_t* row = d + mask + (e.height - 1 - y) * maskStride;
    for (unsigned x = 0; x < e.width; ++x) {
      uint32_t& c = p.pixels[y * e.width + x];
      bool clear = hasMask && ((row[x / 8] >> (7 - x % 8)) & 1);
      c = clear ? 0 : (c | 0xFF000000u);
    }
  }
  return p;
}

}  // namespace

std::vector<IconPicture> ReadIcoFile(const std::vector<uint8_t>& f, const std::string& path) {
  if (f.size() < kDirectoryBytes || Get16(&f[0]) != 0 || Get16(&f[2]) != 1)
    Refuse(path, "not an icon file (.ico)");
  uint64_t count = Get16(&f[4]);
  if (count == 0) Refuse(path, "the icon file holds no image");
  uint64_t directoryEnd = kDirectoryBytes + kEntryBytes * count;
  if (directoryEnd > f.size())
    Refuse(path, "its directory of " + std::to_string(count) + " images runs past the file's " +
                     std::to_string(f.size()) + " bytes");
  std::vector<IconPicture> pictures;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* d = &f[kDirectoryBytes + kEntryBytes * i];
    std::string where = path + ": image " + std::to_string(i + 1);
    Entry e{d[0] ? d[0] : kMaxSide, d[1] ? d[1] : kMaxSide, nullptr, Get32(d + 8)};
    uint64_t offset = Get32(d + 12);
    if (e.size == 0 || offset < directoryEnd || offset + e.size > f.size())
      Refuse(where, std::to_string(e.size) + " bytes at " + std::to_string(offset) +
                        " do not lie between the directory's end (" + std::to_string(directoryEnd) +
                        ") and the file's (" + std::to_string(f.size()) + ")");
    e.bytes = &f[offset];
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool png = e.size >= 8 && std::equal(kPngSignature, kPngSignature + 8, e.bytes);
    pictures.push_back(png ? DecodePng(e.bytes, e.size, e.width, e.height, where) : DecodeDib(e, where));
  }
  return pictures;
}

IconPicture DialogIcon(const std::vector<IconPicture>& images, unsigned side) {
  // The best source: the exact size, else the smallest larger, else the largest smaller;
  // among equal sizes the deepest colours. Sizes compare by the longer edge.
  const IconPicture* best = nullptr;
  auto key = [side](const IconPicture& p) {
    unsigned s = std::max(p.width, p.height);
    return s >= side ? s - side : 1024 + (side - s);
  };
  for (const IconPicture& p : images)
    if (!best || key(p) < key(*best) || (key(p) == key(*best) && p.bitsPerPixel > best->bitsPerPixel))
      best = &p;
  if (!best) throw Failure("no icon image");
  const IconPicture& s = *best;
  IconPicture out{side, side, 32, false, std::vector<uint32_t>(size_t{side} * side)};
  for (unsigned y = 0; y < side; ++y)
    for (unsigned x = 0; x < side; ++x) {
      // The source area of this pixel: at least one source pixel, more when scaling down.
      unsigned x0 = x * s.width / side, x1 = std::max(x0 + 1, (x + 1) * s.width / side);
      unsigned y0 = y * s.height / side, y1 = std::max(y0 + 1, (y + 1) * s.height / side);
      uint64_t alpha = 0, red = 0, green = 0, blue = 0, n = 0;
      for (unsigned sy = y0; sy < y1; ++sy)
        for (unsigned sx = x0; sx < x1; ++sx, ++n) {
          uint32_t c = s.pixels[sy * s.width + sx], a = c >> 24;
          alpha += a;
          red += a * (c >> 16 & 0xFF), green += a * (c >> 8 & 0xFF), blue += a * (c & 0xFF);
        }
      if (alpha == 0) continue;  // clear: 0
      auto mean = [alpha](uint64_t v) { return static_cast<uint32_t>((v + alpha / 2) / alpha); };
      uint32_t a = static_cast<uint32_t>((alpha + n / 2) / n);
      out.pixels[y * side + x] = a << 24 | mean(red) << 16 | mean(green) << 8 | mean(blue);
    }
  return out;
}

}  // namespace ovse
