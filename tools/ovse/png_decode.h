// Decoding the PNG image of an .ico file (a seam: host/png_decode_libpng.cpp decodes it with
// libpng; host/no_png_decode.cpp, in a build without libpng, refuses it).
#pragma once

#include <cstdint>
#include <string>

#include "ico_file.h"

namespace ovse {

// The `size` bytes at `bytes` as a picture of `width` x `height` pixels, 32-bit with alpha;
// Failure naming `where` when they are no PNG of that size.
IconPicture DecodePng(const uint8_t* bytes, uint32_t size, unsigned width, unsigned height, const std::string& where);

}  // namespace ovse
