// Unpacking the fonts' tables built into the stub (see fonts.h).
#include "fonts.h"

#include "../core/data_path.h"
#include "../core/inflate/inflate.h"
#include "../platform/winsys/font_format.h"

#ifdef _WIN32
// Windows draws the dialog with its own fonts.
void UnpackFontTables(Engine&) {}
#else
void UnpackFontTables(Engine& e) {
  EnterMemoryMode(e, winsys::kPackedFontTables, static_cast<uint16_t>(winsys::kPackedFontTablesBytes),
                  reinterpret_cast<uint8_t*>(&winsys::fontTables), sizeof winsys::fontTables);
  InflateStream(e);
  LeaveMemoryMode(e);
}
#endif
