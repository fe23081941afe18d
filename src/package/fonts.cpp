// Unpacking the fonts' tables (see fonts.h).
#include "fonts.h"

#include <string.h>

#include "../platform/winsys/font.h"
#include "../platform/winsys/font_format.h"
#include "resources.h"

#ifdef _WIN32
// Windows draws the dialog with its own fonts.
void UnpackFontTables(Engine&, const uint8_t*, uint16_t) {}
void UnpackGlyphSet(Engine&, int, const uint8_t*, uint16_t, uint32_t) {}
#else
void UnpackFontTables(Engine& e, const uint8_t* packed, uint16_t bytes) {
  uint8_t* tables = reinterpret_cast<uint8_t*>(&winsys::fontTables);
  if (!packed || !DecodeResource(e, packed, bytes, tables, sizeof winsys::fontTables))
    memset(tables, 0, sizeof winsys::fontTables);
}

void UnpackGlyphSet(Engine& e, int set, const uint8_t* packed, uint16_t bytes, uint32_t decodedBytes) {
  // ReadResource bounds decodedBytes by kSetBytesMax, the store's size.
  bool whole = packed && decodedBytes <= winsys::kSetBytesMax &&
               DecodeResource(e, packed, bytes, winsys::GlyphSetStore(set), static_cast<uint16_t>(decodedBytes));
  winsys::TakeGlyphSet(set, whole ? decodedBytes : 0);
}
#endif
