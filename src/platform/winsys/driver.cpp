// The display driver, chosen once at first use: OVSE_UI=headless or OVSE_UI=x11 forces one;
// otherwise x11 when DISPLAY is set and libX11 opens, else headless. A forced x11 that cannot
// open falls back to headless, which always works.
#include <stdlib.h>

#include "headless.h"
#include "winsys.h"

namespace winsys {

namespace {
const DisplayDriver* chosen;
}

const DisplayDriver* Driver() {
  if (!chosen) {
    const char* ui = getenv("OVSE_UI");
    bool headless = ui && plat::lstrcmpi(ui, "headless") == 0;
    bool x11 = ui && plat::lstrcmpi(ui, "x11") == 0;
    if (!headless && (x11 || getenv("DISPLAY"))) chosen = OpenX11Driver();
    if (!chosen) chosen = HeadlessDriver();
  }
  return chosen;
}

void UseDriver(const DisplayDriver* driver) { chosen = driver; }

}  // namespace winsys

plat::BOOL plat::CanAsk() { return winsys::Driver()->CanAsk(); }
