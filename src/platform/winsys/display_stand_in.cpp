// Stand-in for the x11 driver until it is delivered: there is none, so the window system runs
// headless. Delete this file when the x11 driver lands.
#include "display.h"

namespace winsys {
const DisplayDriver* OpenX11Driver() { return nullptr; }
}  // namespace winsys
