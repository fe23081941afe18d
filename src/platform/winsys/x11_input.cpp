// The x11 driver's input: X events become DisplayEvents. Mouse events are the left button
// and motion, in canvas pixels; a second press within kDoubleClickMs and kDoubleClickSlop of
// the first is a double click (Windows' sequence: down, up, double click, up). Keys carry
// the Windows virtual-key code (0 for keys without one), the Latin-1 character they type
// and the modifiers.
#include "display.h"

#include "platform/window.h"

namespace {
// X.h makes these two names macros; take them before it is included.
constexpr winsys::EventKind kExposeEvent = winsys::EventKind::Expose;
constexpr winsys::EventKind kNoEvent = winsys::EventKind::None;
}  // namespace

#include "x11_library.h"

#include <X11/keysym.h>

namespace winsys {
namespace x11 {
namespace {

constexpr Time kDoubleClickMs = 500;  // Windows' default double-click time
constexpr int kDoubleClickSlop = 2;   // pixels either way (Windows' 4 x 4 box)

struct Click {
  int window;
  int x, y;
  Time time;
};
Click lastClick;

// Keysyms with a virtual-key code, besides letters, digits, Space and Shift+Tab: each of them
// is 0xFF00 plus the byte the table keeps, and every code is below 256.
#define OVSE_KEYS(K)                                                                        \
  K(XK_BackSpace, VK_BACK) K(XK_Tab, VK_TAB) K(XK_Return, VK_RETURN) K(XK_KP_Enter, VK_RETURN) \
  K(XK_Escape, VK_ESCAPE) K(XK_Left, VK_LEFT) K(XK_Up, VK_UP) K(XK_Right, VK_RIGHT)           \
  K(XK_Down, VK_DOWN) K(XK_KP_Left, VK_LEFT) K(XK_KP_Up, VK_UP) K(XK_KP_Right, VK_RIGHT)      \
  K(XK_KP_Down, VK_DOWN) K(XK_Shift_L, VK_SHIFT) K(XK_Shift_R, VK_SHIFT)                     \
  K(XK_Control_L, VK_CONTROL) K(XK_Control_R, VK_CONTROL) K(XK_Alt_L, VK_MENU)               \
  K(XK_Alt_R, VK_MENU) K(XK_Meta_L, VK_MENU) K(XK_Meta_R, VK_MENU)
#define OVSE_KEY_ENTRY(keysym, vk) {uint8_t(keysym), uint8_t(vk)},
#define OVSE_KEY_CHECK(keysym, vk) &&(keysym) >> 8 == 0xFF && (vk) < 256
const uint8_t kKeys[][2] = {OVSE_KEYS(OVSE_KEY_ENTRY)};
static_assert(true OVSE_KEYS(OVSE_KEY_CHECK), "a key of kKeys is not 0xFF00 plus a byte");

uint16_t VirtualKey(KeySym keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return uint16_t('A' + (keysym - XK_a));
  if ((keysym >= XK_A && keysym <= XK_Z) || (keysym >= XK_0 && keysym <= XK_9))
    return uint16_t(keysym);
  if (keysym == XK_space) return VK_SPACE;
  if (keysym == XK_ISO_Left_Tab) return VK_TAB;
  if (keysym >> 8 == 0xFF)
    for (const auto& key : kKeys)
      if (key[0] == (keysym & 0xFF)) return key[1];
  return 0;
}

uint8_t Modifiers(unsigned state) {
  return uint8_t((state & ShiftMask ? ModShift : 0) | (state & ControlMask ? ModControl : 0) |
                 (state & Mod1Mask ? ModAlt : 0));
}

// Fills *out from an X event of one of our windows; false for events nobody needs.
bool Translate(XEvent& e, DisplayEvent* out) {
  *out = DisplayEvent{kNoEvent, WindowId(e.xany.window), 0, 0, 0, 0, 0};
  if (!out->window) return false;
  switch (e.type) {
    case Expose:
      out->kind = kExposeEvent;
      return e.xexpose.count == 0;  // the last of a series: show the whole canvas once
    case ClientMessage:
      out->kind = EventKind::Close;
      return e.xclient.message_type == state.atoms[kWmProtocols] &&
             Atom(e.xclient.data.l[0]) == state.atoms[kWmDeleteWindow];
    case MotionNotify:
      *out = DisplayEvent{EventKind::MouseMove, out->window, e.xmotion.x, e.xmotion.y, 0, 0,
                          Modifiers(e.xmotion.state)};
      return true;
    case ButtonPress:
    case ButtonRelease: {
      if (e.xbutton.button != Button1) return false;
      const XButtonEvent& b = e.xbutton;
      *out = DisplayEvent{EventKind::ButtonUp, out->window, b.x, b.y, 0, 0, Modifiers(b.state)};
      if (e.type == ButtonRelease) return true;
      const int dx = b.x - lastClick.x, dy = b.y - lastClick.y;
      const bool twice = lastClick.window == out->window &&
                         b.time - lastClick.time <= kDoubleClickMs && dx >= -kDoubleClickSlop && dx <= kDoubleClickSlop &&
                         dy >= -kDoubleClickSlop && dy <= kDoubleClickSlop;
      out->kind = twice ? EventKind::ButtonDoubleClick : EventKind::ButtonDown;
      // A third press starts over: it is a plain press, not another double click.
      lastClick = twice ? Click{0, 0, 0, 0} : Click{out->window, b.x, b.y, b.time};
      return true;
    }
    case KeyPress:
    case KeyRelease: {
      char text[8];
      KeySym keysym = NoSymbol;
      const int length = state.x.XLookupString(&e.xkey, text, sizeof text, &keysym, nullptr);
      out->kind = e.type == KeyPress ? EventKind::KeyDown : EventKind::KeyUp;
      out->key = VirtualKey(keysym);
      out->text = e.type == KeyPress && length == 1 ? uint8_t(text[0]) : 0;
      out->modifiers = Modifiers(e.xkey.state);
      return out->key || out->text;
    }
    default:
      return false;
  }
}

}  // namespace

bool NextEvent(DisplayEvent* event, int timeoutMs) {
  const uint32_t start = plat::GetTickCount();
  for (;;) {
    while (state.x.XPending(state.display)) {  // flushes our requests, too
      XEvent e;
      state.x.XNextEvent(state.display, &e);
      if (Translate(e, event)) return true;
    }
    // XPending has looked already when there is no time to wait.
    if (timeoutMs == 0 || WaitReadable(ConnectionNumber(state.display), timeoutMs, start) < 0)
      return false;
  }
}

}  // namespace x11
}  // namespace winsys
