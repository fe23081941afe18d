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
    // OVSE_UI=x11 needs no test of its own: without DISPLAY no display opens anyway.
    const char* ui = getenv("OVSE_UI");
    if (!(ui && plat::lstrcmpi(ui, "headless") == 0) && getenv("DISPLAY")) chosen = OpenX11Driver();
    if (!chosen) chosen = HeadlessDriver();
  }
  return chosen;
}

void UseDriver(const DisplayDriver* driver) { chosen = driver; }

}  // namespace winsys

plat::BOOL plat::CanAsk() { return winsys::Driver()->CanAsk(); }
