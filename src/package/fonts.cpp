// Unpacking the fonts' tables built into the stub (see fonts.h).
#include "fonts.h"

#include "../core/data_path.h"
#include "../core/inflate/inflate.h"
#include "../platform/winsys/font_format.h"

void UnpackFontTables() {
  EnterMemoryMode(winsys::kPackedFontTables, static_cast<uint16_t>(winsys::kPackedFontTablesBytes),
                  reinterpret_cast<uint8_t*>(&winsys::fontTables), sizeof winsys::fontTables);
  InflateStream();
  LeaveMemoryMode();
}
