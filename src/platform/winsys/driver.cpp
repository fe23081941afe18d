// The display driver, chosen once at first use: x11 when DISPLAY is set (not empty) and libX11
// opens it, else terminal when the run is in the foreground of its terminal (standard input
// and error, or else the controlling terminal), else headless, which always works.
// OVSE_UI=headless, OVSE_UI=terminal or OVSE_UI=x11 forces one (--quiet forces headless, as
// OVSE_UI=headless does); a forced driver that cannot open falls back as above (x11 to
// terminal to headless). Where X11 was wanted (DISPLAY, or a Wayland session) and is not
// used, the notice says why before the fallback opens.
#include <stdlib.h>

#include "font.h"
#include "headless.h"
#include "winsys.h"

namespace winsys {

namespace {
const DisplayDriver* chosen;
void (*displayNotice)(plat::DisplayNotUsed, const char*);
bool quiet;  // --quiet: headless, as OVSE_UI=headless chooses it

// A variable that is set and not empty.
const char* Variable(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : nullptr;
}
}  // namespace

const DisplayDriver* Driver() {
  if (!chosen) {
    // OVSE_UI=x11 needs no test of its own: without DISPLAY no display opens anyway.
    const char* ui = getenv("OVSE_UI");
    if (!ui) ui = "";
    if (!quiet && plat::lstrcmpi(ui, "headless") != 0) {
      if (plat::lstrcmpi(ui, "terminal") != 0) {
        const char* display = Variable("DISPLAY");
        plat::DisplayNotUsed whyNot = plat::WaylandWithoutX11;
        if (display) chosen = OpenX11Driver(&whyNot);
        if (!chosen && (display || Variable("WAYLAND_DISPLAY")) && displayNotice) displayNotice(whyNot, display);
      }
#ifndef OVSE_STUB_WITHOUT_TERMINAL
      if (!chosen) chosen = OpenTerminalDriver();
#endif
    }
    if (!chosen) chosen = HeadlessDriver();
    displayScale = chosen->scale;
    UseFontScale(displayScale);  // the package's 2x glyphs, where it has them
  }
  return chosen;
}

void UseDriver(const DisplayDriver* driver) {
  chosen = driver;
  displayScale = driver->scale;
  UseFontScale(displayScale);
}

uint8_t displayScale = 1;
int DisplayScale() { return Driver()->scale; }

}  // namespace winsys

void plat::SetDisplayNotice(void (*tell)(DisplayNotUsed, const char*)) { winsys::displayNotice = tell; }
void plat::BeQuiet() { winsys::quiet = true; }

plat::BOOL plat::CanAsk() { return winsys::Driver()->CanAsk(); }
plat::UINT plat::GetDpiForWindow(HWND) { return 96 * winsys::DisplayScale(); }
