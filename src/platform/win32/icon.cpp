// Icons from .ICO files, made by the system: the image that best fits the dialog's 32 x 32
// icon control is picked from the file's directory and handed to CreateIconFromResourceEx,
// which reads DIB and PNG images alike. The file is outside input: every count, size and
// offset in it is checked against the file's length before it is used.
#include "win32.h"

namespace plat {

namespace {

constexpr unsigned IconSide = 32;
constexpr uint32_t MaxIconFileBytes = 1u << 20;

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
  // Best fit: the control's size, else the nearest larger (scaled down), else the largest
  // smaller; among equal sizes the deepest colours.
  const uint8_t* best = nullptr;
  uint32_t bestBytes = 0;
  unsigned bestFit = ~0u, bestBits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = file + 6 + 16 * i;
    unsigned side = entry[0] ? entry[0] : 256;  // 0 stands for 256
    unsigned bits = Le16(entry + 6);
    uint32_t bytes = Le32(entry + 8), offset = Le32(entry + 12);
    if (offset > size || bytes > size - offset || bytes < 8) continue;
    unsigned fit = side >= IconSide ? side - IconSide : 1024 + (IconSide - side);
    if (fit < bestFit || (fit == bestFit && bits > bestBits)) {
      best = file + offset;
      bestBytes = bytes;
      bestFit = fit;
      bestBits = bits;
    }
  }
  if (!best) return 1;
  HICON__* icon = ::CreateIconFromResourceEx(const_cast<PBYTE>(best), bestBytes, TRUE, 0x00030000,
                                              IconSide, IconSide, LR_DEFAULTCOLOR);
  return icon ? Own(icon) : 1;
}

HICON ExtractIcon(HINSTANCE, const char* path, unsigned index) {
  if (index != 0) return 1;  // an .ICO file holds one icon
  wchar_t wide[WidePathChars];
  if (!ToWidePath(path, wide)) return 0;
  HANDLE file = ::CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  HICON result = 0;
  LARGE_INTEGER length;
  if (::GetFileSizeEx(file, &length)) {
    if (length.QuadPart > MaxIconFileBytes) {
      result = 1;
    } else {
      DWORD size = static_cast<DWORD>(length.QuadPart), got = 0;
      uint8_t* bytes = static_cast<uint8_t*>(LocalAlloc(0, size));
      if (bytes && ::ReadFile(file, bytes, size, &got, nullptr) && got == size)
        result = ExtractIconFromMemory(bytes, size);
      LocalFree(bytes);
    }
  }
  ::CloseHandle(file);
  return result;
}

BOOL DestroyIcon(HICON icon) { return icon > 1 && ::DestroyIcon(Sys<HICON__*>(icon)); }
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  return ::DrawIcon(Sys<HDC__*>(dc), x, y, Sys<HICON__*>(icon));
}

// The system draws its icons itself: there are no pixels for the program to hand on.
const IconImage* GetIconImage(HICON) { return nullptr; }

}  // namespace plat
