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

#ifdef _WIN32
// The program's own icon (its resource 1: the package's after ovse rewrote the resources) at
// side x side pixels, the system picking and scaling among its images; 0 when there is none.
HICON LoadOwnIcon(int side);
#endif

#ifndef _WIN32
// The largest icon an icon handle holds: the dialog's 32-pixel control at 2x.
constexpr int IconSideMax = 64;
// A new icon of side x side pixels (1 to IconSideMax), whose pixels the caller fills (every
// one of them) through *pixels; 0 when every handle is in use or the side is out of range.
HICON NewIcon(int side, uint32_t** pixels);
#endif

// The decoded image behind an icon handle, for the window system to draw: 32-bit pixels
// 0xAARRGGBB, row-major, top row first. nullptr for an unknown handle.
struct IconImage {
  int width;
  int height;
  const uint32_t* pixels;
};
const IconImage* GetIconImage(HICON icon);

}  // namespace plat
