// Icons from .ICO files: ExtractIcon reads a file's icon directory, picks the image that best
// fits the 32 x 32 icon control and decodes it, resampled to 32 x 32, into pixels 0xAARRGGBB
// that GetIconImage hands to the window system's drawing code.
//
// The file is outside input: every count, size and offset in it is checked against the
// file's length (and each image's extent) before it is used.
//
// Image kinds read: DIB entries (a BITMAPINFOHEADER or a later, longer version of it,
// uncompressed) of 1, 4, 8, 24 and 32 bits per pixel with their AND mask; a 32-bit image
// uses its alpha channel, or the mask when every alpha byte is 0. PNG entries are passed over
// in favour of the file's DIB entries; a file with PNG images only holds no icon for us.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../window.h"
#include "linux_calls.h"

namespace plat {
namespace {

constexpr int IconSide = 32;                  // what the dialog's icon control shows
constexpr unsigned IconSlots = 4;             // icons alive at once (the program needs one)
constexpr HICON FirstIconHandle = 2;          // 0 means none, 1 "the file holds no icon"
constexpr uint32_t MaxIconFileBytes = 1u << 20;
constexpr int MaxImageSide = 256;             // the largest size an icon directory can name

struct IconSlot {
  bool used;
  uint32_t pixels[IconSideMax * IconSideMax];
  IconImage image;
};
IconSlot iconSlots[IconSlots];

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One DIB image of the file, every part of it known to lie inside its entry.
struct Dib {
  int width, height;
  unsigned bitsPerPixel;
  const uint8_t* palette;  // RGBQUADs (blue, green, red, unused)
  unsigned paletteCount;
  const uint8_t* colorBits;  // bottom row first, rows padded to 4 bytes
  unsigned colorStride;
  const uint8_t* maskBits;   // 1 = transparent; nullptr for a 32-bit image without a mask
  unsigned maskStride;
};

bool ReadDib(const uint8_t* entry, uint32_t size, Dib* dib) {
  if (size < 40) return false;
  uint32_t headerSize = Le32(entry);
  int32_t width = static_cast<int32_t>(Le32(entry + 4));
  int32_t doubledHeight = static_cast<int32_t>(Le32(entry + 8));  // color rows + mask rows
  unsigned bits = Le16(entry + 14);
  uint32_t compression = Le32(entry + 16);
  uint32_t colorsUsed = Le32(entry + 32);
  if (headerSize < 40 || headerSize > size || compression != 0) return false;
  if (width < 1 || width > MaxImageSide || doubledHeight < 2 || doubledHeight > 2 * MaxImageSide)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;

  dib->width = width;
  dib->height = doubledHeight / 2;
  dib->bitsPerPixel = bits;
  // Images up to 8 bits carry a palette; deeper ones may carry an unused one of colorsUsed.
  unsigned paletteCount = bits <= 8 ? (colorsUsed ? colorsUsed : 1u << bits) : colorsUsed;
  if (paletteCount > 256 || (bits <= 8 && paletteCount > (1u << bits))) return false;
  dib->colorStride = (static_cast<unsigned>(width) * bits + 31) / 32 * 4;
  dib->maskStride = (static_cast<unsigned>(width) + 31) / 32 * 4;

  // headerSize is at most the entry's size (below 1 MiB) and the rest at most 1,024 +
  // 256 * 1,024 bytes, so no sum here overflows 32 bits.
  uint32_t at = headerSize;
  dib->palette = entry + at;
  dib->paletteCount = paletteCount;
  at += paletteCount * 4;
  dib->colorBits = entry + at;
  at += dib->colorStride * dib->height;
  if (at > size) return false;
  uint32_t maskBytes = dib->maskStride * dib->height;
  if (maskBytes <= size - at)
    dib->maskBits = entry + at;
  else if (bits == 32)
    dib->maskBits = nullptr;
  else
    return false;
  return true;
}

// The color of pixel (x, y), y = 0 the top row: 0xAARRGGBB with the alpha of a 32-bit image
// and 0 otherwise.
uint32_t ColorAt(const Dib& dib, int x, int y) {
  const uint8_t* row = dib.colorBits + static_cast<unsigned>(dib.height - 1 - y) * dib.colorStride;
  switch (dib.bitsPerPixel) {
    case 32:
      return Le32(row + 4 * x);
    case 24:
      return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: {
      unsigned bits = dib.bitsPerPixel;
      unsigned bit = static_cast<unsigned>(x) * bits;
      unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      if (index >= dib.paletteCount) return 0;  // a palette shorter than the depth: black
      const uint8_t* quad = dib.palette + 4 * index;
      return quad[0] | (quad[1] << 8) | (quad[2] << 16);
    }
  }
}

bool MaskedAt(const Dib& dib, int x, int y) {
  const uint8_t* row = dib.maskBits + static_cast<unsigned>(dib.height - 1 - y) * dib.maskStride;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Nearest-neighbour resampling to the control's 32 x 32.
void Decode(const Dib& dib, uint32_t* pixels) {
  bool anyAlpha = false;
  for (int y = 0; y < IconSide; ++y)
    for (int x = 0; x < IconSide; ++x) {
      uint32_t color = ColorAt(dib, x * dib.width / IconSide, y * dib.height / IconSide);
      anyAlpha |= (color >> 24) != 0;
      pixels[y * IconSide + x] = color;
    }
  if (dib.bitsPerPixel == 32 && anyAlpha) {
    // The color of a fully transparent pixel means nothing; keep it out of the image.
    for (int i = 0; i < IconSide * IconSide; ++i)
      if ((pixels[i] >> 24) == 0) pixels[i] = 0;
    return;
  }
  // No alpha channel: the mask decides. A masked pixel with a color would invert the screen
  // under it; that cannot be drawn with alpha, so it is left out like any masked pixel.
  for (int y = 0; y < IconSide; ++y)
    for (int x = 0; x < IconSide; ++x) {
      uint32_t& p = pixels[y * IconSide + x];
      bool masked = dib.maskBits && MaskedAt(dib, x * dib.width / IconSide, y * dib.height / IconSide);
      p = masked ? 0 : (p | 0xFF000000u);
    }
}

IconSlot* SlotOf(HICON icon) {
  unsigned i = static_cast<unsigned>(icon) - FirstIconHandle;
  return icon >= FirstIconHandle && i < IconSlots && iconSlots[i].used ? &iconSlots[i] : nullptr;
}

}  // namespace

// A new handle, 1 when the file holds no usable image, 0 when every handle is in use.
HICON ExtractIconFromMemory(const uint8_t* file, uint32_t size) {
  if (size < 6 || Le16(file) != 0 || Le16(file + 2) != 1) return 1;
  uint32_t count = Le16(file + 4);
  if (count == 0 || 6 + 16 * count > size) return 1;

  // Best fit: the control's size, else the nearest larger (scaled down), else the largest
  // smaller; among equal sizes the deepest colors.
  Dib best{};
  unsigned bestFit = ~0u;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* directoryEntry = file + 6 + 16 * i;
    uint32_t bytes = Le32(directoryEntry + 8);
    uint32_t offset = Le32(directoryEntry + 12);
    if (offset > size || bytes > size - offset) continue;
    const uint8_t* image = file + offset;
    if (bytes >= 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G')
      continue;
    Dib dib;
    if (!ReadDib(image, bytes, &dib)) continue;
    unsigned side = static_cast<unsigned>(dib.width > dib.height ? dib.width : dib.height);
    unsigned fit = side >= IconSide ? side - IconSide : 1024 + (IconSide - side);
    if (fit < bestFit || (fit == bestFit && dib.bitsPerPixel > best.bitsPerPixel)) {
      best = dib;
      bestFit = fit;
    }
  }
  if (bestFit == ~0u) return 1;

  uint32_t* pixels;
  HICON icon = NewIcon(IconSide, &pixels);
  if (icon) Decode(best, pixels);
  return icon;
}

HICON NewIcon(int side, uint32_t** pixels) {
  if (side < 1 || side > IconSideMax) return 0;
  for (unsigned i = 0; i < IconSlots; ++i) {
    IconSlot& slot = iconSlots[i];
    if (slot.used) continue;
    slot.image = IconImage{side, side, slot.pixels};
    slot.used = true;
    *pixels = slot.pixels;
    return static_cast<HICON>(FirstIconHandle + i);
  }
  return 0;
}

HICON ExtractIcon(HINSTANCE, const char* path, unsigned index) {
  if (index != 0) return 1;  // an .ICO file holds one icon
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info;
  HICON result = 0;
  if (linux_call::OpenFileStatus(fd, &info) == 0) {
    if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(MaxIconFileBytes)) {
      result = 1;
    } else {
      uint32_t size = static_cast<uint32_t>(info.st_size);
      uint8_t* file = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, size));
      if (file) {
        uint32_t got = 0;
        ssize_t n = 1;
        while (got < size && (n = read(fd, file + got, size - got)) > 0) got += static_cast<uint32_t>(n);
        if (got == size) result = ExtractIconFromMemory(file, size);
        LocalFree(file);
      }
    }
  }
  close(fd);
  return result;
}

BOOL DestroyIcon(HICON icon) {
  IconSlot* slot = SlotOf(icon);
  if (!slot) return 0;
  slot->used = false;
  return 1;
}

const IconImage* GetIconImage(HICON icon) {
  IconSlot* slot = SlotOf(icon);
  return slot ? &slot->image : nullptr;
}

}  // namespace plat
