// The PNG images of .ico files, decoded with libpng.
#include <png.h>

#include "failure.h"
#include "le_bytes.h"
#include "png_decode.h"

namespace ovse {

IconPicture DecodePng(const uint8_t* bytes, uint32_t size, unsigned width, unsigned height, const std::string& where) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size))
    throw Failure(where + ": " + std::string("its PNG cannot be read (") + image.message + ")");
  if (image.width != width || image.height != height) {
    std::string shown = std::to_string(image.width) + " x " + std::to_string(image.height);
    png_image_free(&image);
    throw Failure(where + ": " + "its PNG is " + shown + " pixels, not the directory's " +
                      std::to_string(width) + " x " + std::to_string(height));
  }
  image.format = PNG_FORMAT_BGRA;  // a little-endian word per pixel: 0xAARRGGBB
  IconPicture p{width, height, 32, true, std::vector<uint32_t>(size_t{width} * height)};
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), static_cast<png_int_32>(4 * width), nullptr))
    throw Failure(where + ": " + std::string("its PNG cannot be read (") + image.message + ")");
  // The word's bytes came in memory order; make them numbers on any machine.
  for (uint32_t& px : p.pixels) px = Get32(reinterpret_cast<const uint8_t*>(&px));
  return p;
}

}  // namespace ovse
