// A PNG writer for tests and tools: 8-bit RGB, one IDAT compressed with zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace png {

// Most significant byte first, as PNG stores its integers: 13 becomes 0, 0, 0, 13.
inline void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Appends one whole chunk to `out`. `type` must have at least four characters; a terminator is not
// copied.
inline void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length field, because the CRC covers the type and data but not the length.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBE32(out, static_cast<uint32_t>(crc));
}

// Pixels are 0x00RRGGBB, `stride` pixels per row.
inline std::vector<uint8_t> Encode(const uint32_t* pixels, int width, int height, int stride) {
  std::vector<uint8_t> raw;
  // Each row takes a filter byte and three bytes per pixel, so a 2 by 2 image needs 14.
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < width; ++x) {
      // Rows start `stride` pixels apart, so anything beyond `width` is skipped; the top byte of a
      // pixel is dropped.
      uint32_t p = pixels[y * stride + x];
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  // `size` goes into compress2 as the room available and comes back as the length used, which the
  // resize then trims to.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBE32(header, static_cast<uint32_t>(width));
  PutBE32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  // IHDR must come first and IEND last for a reader to accept the file.
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  return out;
}

inline bool Write(const std::string& path, const uint32_t* pixels, int width, int height,
                  int stride) {
  std::vector<uint8_t> bytes = Encode(pixels, width, height, stride);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state through the write, so one test covers both.
  return static_cast<bool>(file);
}

}  // namespace png
