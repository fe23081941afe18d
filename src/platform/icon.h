// Icons decoded from .ICO bytes (posix/icon.cpp): no window system is needed to make one, so
// the configuration block's icon is decoded where the block is read.
#pragma once

#include <stdint.h>

#include "platform.h"

namespace plat {

// The first icon of a whole .ICO file in memory (`size` bytes); 0 when the bytes cannot be
// read as one, 1 when they hold no icon.
HICON ExtractIconFromMemory(const uint8_t* file, uint32_t size);
int DestroyIcon(HICON icon);  // BOOL

// The decoded image behind an icon handle, for the window system to draw: 32-bit pixels
// 0xAARRGGBB, row-major, top row first. nullptr for an unknown handle.
struct IconImage {
  int width;
  int height;
  const uint32_t* pixels;
};
const IconImage* GetIconImage(HICON icon);

}  // namespace plat
