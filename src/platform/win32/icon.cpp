// Icons from .ICO files, made by the system: the image that best fits the dialog's icon
// control (32 x 32 at 96 dpi: the system's icon size) is picked from the file's directory and handed to CreateIconFromResourceEx,
// which reads DIB and PNG images alike. The file is outside input: every count, size and
// offset in it is checked against the file's length before it is used.
#include "win32.h"

namespace plat {

namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// A new handle, 1 when the file holds no image the system can make an icon of.
HICON ExtractIconFromMemory(const uint8_t* file, uint32_t size) {
  if (size < 6 || Le16(file) != 0 || Le16(file + 2) != 1) return 1;
  uint32_t count = Le16(file + 4);
  if (count == 0 || 6 + 16 * count > size) return 1;
  unsigned side = static_cast<unsigned>(::GetSystemMetrics(SM_CXICON));
  // Best fit: the control's size, else the nearest larger (scaled down), else the largest
  // smaller; among equal sizes the deepest colours.
  const uint8_t* best = nullptr;
  uint32_t bestBytes = 0;
  unsigned bestFit = ~0u, bestBits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = file + 6 + 16 * i;
    unsigned imageSide = entry[0] ? entry[0] : 256;  // 0 stands for 256
    unsigned bits = Le16(entry + 6);
    uint32_t bytes = Le32(entry + 8), offset = Le32(entry + 12);
    if (offset > size || bytes > size - offset || bytes < 8) continue;
    unsigned fit = imageSide >= side ? imageSide - side : 1024 + (side - imageSide);
    if (fit < bestFit || (fit == bestFit && bits > bestBits)) {
      best = file + offset;
      bestBytes = bytes;
      bestFit = fit;
      bestBits = bits;
    }
  }
  if (!best) return 1;
  HICON__* icon = ::CreateIconFromResourceEx(const_cast<PBYTE>(best), bestBytes, TRUE, 0x00030000,
                                              static_cast<int>(side), static_cast<int>(side),
                                              LR_DEFAULTCOLOR);
  return icon ? Own(icon) : 1;
}

HICON LoadOwnIcon(int side) {
  HANDLE icon = ::LoadImageW(Module(), MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, LR_DEFAULTCOLOR);
  return icon ? Own(static_cast<HICON__*>(icon)) : 0;
}

BOOL DestroyIcon(HICON icon) { return icon > 1 && ::DestroyIcon(Sys<HICON__*>(icon)); }

}  // namespace plat
