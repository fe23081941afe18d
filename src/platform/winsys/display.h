// The display-driver interface of the window system. The window system draws every top-level
// window (a dialog, a message box) into its own Canvas; a driver shows canvases and turns a
// person's input into DisplayEvents. Drivers: headless (in-memory, scripted input for tests),
// x11 (a real window; libX11 opened at run time) and terminal (a text screen, terminal.cpp).
#pragma once

#include <stdint.h>

#include "../window.h"

namespace winsys {

// 32-bit pixels 0x00RRGGBB, row-major, `stride` pixels per row.
struct Canvas {
  uint32_t* pixels;
  int width;
  int height;
  int stride;
};

struct Rect {
  int left, top, right, bottom;
};

enum class EventKind : uint8_t {
  None,
  Expose,       // the driver needs the window's canvas shown again (it calls Present itself
                // when it keeps a copy; the window system may simply re-present)
  MouseMove,
  ButtonDown,   // left button
  ButtonUp,
  ButtonDoubleClick,
  KeyDown,
  KeyUp,
  Close,        // the window manager's close (WM_DELETE_WINDOW)
};

// Virtual-key codes the window system understands (Windows values).
enum : uint16_t {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
  VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_LEFT = 0x25, VK_UP = 0x26,
  VK_RIGHT = 0x27, VK_DOWN = 0x28,
};
enum : uint8_t { ModShift = 1, ModControl = 2, ModAlt = 4 };

struct DisplayEvent {
  EventKind kind;
  int window;      // the driver's window id, as CreateWindow returned it
  int x, y;        // pointer position in the window's canvas pixels (mouse events)
  uint16_t key;    // virtual-key code (key events); letters and digits as 'A'..'Z', '0'..'9'
  uint8_t text;    // the Latin-1 character the key types, 0 if none (key down)
  uint8_t modifiers;
};

enum class CursorShape : uint8_t { Arrow, Wait };

struct DisplayDriver {
  const char* name;
  // Pixels per pixel of the classic 96-dpi layout: 1, or 2 on a display of 144 dpi and more
  // (x11). Every dialog unit, frame, border and icon is drawn at this scale.
  uint8_t scale;
  // True when a person can answer (a real display or terminal); false for headless.
  bool (*CanAsk)();
  void (*ScreenSize)(int* width, int* height);
  // A top-level window of the given canvas size at a screen position; returns an id > 0, or 0.
  int (*CreateWindow)(const char* title, int x, int y, int width, int height);
  void (*DestroyWindow)(int window);
  void (*SetTitle)(int window, const char* title);
  void (*Move)(int window, int x, int y);
  void (*Show)(int window, bool visible);
  // Shows the part `dirty` of the window's canvas (the canvas stays owned by the window system).
  void (*Present)(int window, const Canvas& canvas, const Rect& dirty);
  void (*SetCursor)(int window, CursorShape shape);
  // Next input event: waits at most timeoutMs (0 = poll, -1 = for ever). False when none came.
  bool (*NextEvent)(DisplayEvent* event, int timeoutMs);
};

// The x11 driver: opens libX11 at run time. Returns nullptr when libX11 or the display is
// missing, so that the caller falls back to headless; then *whyNot (when given) says which.
const DisplayDriver* OpenX11Driver(plat::DisplayNotUsed* whyNot = nullptr);
// The terminal driver: on standard input and error when both are the run's terminal with the
// run in its foreground, else on the controlling terminal (/dev/tty) when the run is in its
// foreground; nullptr when neither holds.
const DisplayDriver* OpenTerminalDriver();
// The headless driver always exists.
const DisplayDriver* HeadlessDriver();

// The wait of a driver's NextEvent: for `fd` to become readable (-1: for nothing) until
// timeoutMs (-1: no limit) have passed since `start` (GetTickCount); with no time left, one
// look. >0 readable, 0 cut short by a signal (look again), <0 the time is up or the wait
// failed. An end request
// (plat::EndRequested) ends a wait that may block as WM_QUIT does: every modal loop then ends,
// a message box with the answer 0.
int WaitReadable(int fd, int timeoutMs, uint32_t start);

}  // namespace winsys
