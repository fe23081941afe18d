// Unpacking the fonts' tables (see fonts.h).
#include "fonts.h"

#include <string.h>

#include "../platform/winsys/font_format.h"
#include "resources.h"

#ifdef _WIN32
// Windows draws the dialog with its own fonts.
void UnpackFontTables(Engine&, const uint8_t*, uint16_t) {}
#else
void UnpackFontTables(Engine& e, const uint8_t* packed, uint16_t bytes) {
  uint8_t* tables = reinterpret_cast<uint8_t*>(&winsys::fontTables);
  if (!packed || !DecodeResource(e, packed, bytes, tables, sizeof winsys::fontTables))
    memset(tables, 0, sizeof winsys::fontTables);
}
#endif
