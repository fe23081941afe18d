// The x11 display driver: one X window per top-level window, showing the window system's
// canvas with XPutImage. The canvas is the whole window: the window system draws the frame
// and the caption itself and drags the window by it (through Move), so the driver asks the
// window manager to add no decorations of its own (Motif hints), for one caption, not two.
// The window manager still shows the title (taskbar, window lists) and may close the window.
// Input: x11_input.cpp.
#include "headless.h"  // before X's headers, which make some of its names macros
#include "x11_library.h"

#include <string.h>

#include <X11/Xatom.h>
#include <X11/cursorfont.h>

namespace winsys {
namespace x11 {
namespace {

constexpr uint32_t kBackground = 0x00C0C0C0;  // until the first Present, the dialog's grey

Display* D() { return state.display; }
Visual* TheVisual() { return DefaultVisual(state.display, state.screen); }

// Protocol errors (a window the window manager already destroyed, focus on a window not yet
// mapped) are harmless here; Xlib's default handler would end the program.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// The connection broke (the server ended or was killed). Xlib ends the program unless both
// hooks return; then every later call on the display does nothing. The run ends through its
// normal paths (the loops notice the end request); its windows live on without a display.
int DisplayLost(Display*) {
  plat::RequestEnd(plat::EndDisplayLost);
  UseDriver(HeadlessDriver());
  return 0;
}
void KeepRunning(Display*, void*) {}

bool CanAsk() { return true; }

// The display's dots per inch: Xft.dpi of the resource manager (what desktops set for their
// programs: the server's RESOURCE_MANAGER as the connection read it, which is what
// XResourceManagerString returns), else the screen's width in pixels and millimetres; 0 when
// neither says.
int DotsPerInch() {
  int dpi = 0;
  for (const char* p = reinterpret_cast<_XPrivDisplay>(D())->xdefaults; p && *p;) {
    static const char kName[] = "Xft.dpi:";
    int i = 0;
    while (kName[i] && p[i] == kName[i]) ++i;
    if (!kName[i]) {
      for (p += i; *p == ' ' || *p == '\t';) ++p;
      while (*p >= '0' && *p <= '9' && dpi < 10000) dpi = dpi * 10 + *p++ - '0';
      return dpi;
    }
    while (*p && *p++ != '\n') {
    }
  }
  int millimetres = DisplayWidthMM(D(), state.screen);
  return millimetres > 0 ? DisplayWidth(D(), state.screen) * 254 / (millimetres * 10) : 0;
}

void ScreenSize(int* width, int* height) {
  *width = DisplayWidth(D(), state.screen);
  *height = DisplayHeight(D(), state.screen);
}

// Replaces a property of the window with `count` items of `format` bits each.
void SetProperty(::Window w, Atom property, Atom type, int format, const void* data, int count) {
  state.x.XChangeProperty(D(), w, property, type, format, PropModeReplace,
                          static_cast<const unsigned char*>(data), count);
}

void SetTitle(int id, const char* title) {
  const ::Window w = XWindow(id);
  if (!w || !title) return;
  int length = 0;
  while (title[length]) ++length;
  // Titles are UTF-8: both the ICCCM name and the EWMH one say so.
  SetProperty(w, XA_WM_NAME, state.atoms[kUtf8String], 8, title, length);
  SetProperty(w, state.atoms[kNetWmName], state.atoms[kUtf8String], 8, title, length);
  state.x.XFlush(D());
}

// Position as the window system asks (it centres dialogs), and a fixed size.
void SetHints(::Window w, int x, int y, int width, int height) {
  XSizeHints hints = {};
  hints.flags = USPosition | PPosition | PMinSize | PMaxSize;
  hints.x = x, hints.y = y, hints.width = width, hints.height = height;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  state.x.XSetWMNormalHints(D(), w, &hints);
}

int CreateWindow(const char* title, int x, int y, int width, int height) {
  int id = 1;
  while (id <= kMaxWindows && state.windows[id - 1]) ++id;
  if (id > kMaxWindows || width <= 0 || height <= 0) return 0;
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = kBackground;
  attributes.cursor = state.cursors[0];
  attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                          ButtonReleaseMask | PointerMotionMask;
  const ::Window w = state.x.XCreateWindow(
      D(), RootWindow(D(), state.screen), x, y, unsigned(width), unsigned(height), 0,
      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWCursor | CWEventMask,
      &attributes);
  if (!w) return 0;
  state.windows[id - 1] = w;
  SetHints(w, x, y, width, height);
  // The program's first window still open is the owner of the later ones (its message boxes):
  // window managers keep them above it and list them as one.
  for (int owner = 1; owner < id; ++owner)
    if (state.windows[owner - 1]) {
      SetProperty(w, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, &state.windows[owner - 1], 1);
      break;
    }
  Atom deleteWindow = state.atoms[kWmDeleteWindow];
  state.x.XSetWMProtocols(D(), w, &deleteWindow, 1);
  SetProperty(w, state.atoms[kNetWmWindowType], XA_ATOM, 32,
              &state.atoms[kNetWmWindowTypeDialog], 1);
  // Motif hints: flags = decorations given, functions, decorations = none, input mode, status.
  long motifHints[5] = {2, 0, 0, 0, 0};
  SetProperty(w, state.atoms[kMotifWmHints], state.atoms[kMotifWmHints], 32, motifHints, 5);
  static const char kClass[] = "ovse\0Ovse";  // instance and class, each NUL-terminated
  SetProperty(w, XA_WM_CLASS, XA_STRING, 8, kClass, sizeof kClass);
  SetTitle(id, title);
  return id;
}

void DestroyWindow(int id) {
  const ::Window w = XWindow(id);
  if (!w) return;
  state.x.XDestroyWindow(D(), w);
  state.windows[id - 1] = 0;
  state.x.XFlush(D());
}

void Move(int id, int x, int y) {
  const ::Window w = XWindow(id);
  if (!w) return;
  state.x.XMoveWindow(D(), w, x, y);
  state.x.XFlush(D());
}

void Show(int id, bool visible) {
  const ::Window w = XWindow(id);
  if (!w) return;
  if (visible) {
    state.x.XMapRaised(D(), w);
    // A window manager gives the focus itself (and may refuse this); without one, the
    // keyboard would otherwise follow the pointer.
    state.x.XSetInputFocus(D(), w, RevertToParent, CurrentTime);
  } else {
    state.x.XUnmapWindow(D(), w);
  }
  state.x.XFlush(D());
}

void Present(int id, const Canvas& canvas, const Rect& dirty) {
  const ::Window w = XWindow(id);
  const int left = dirty.left < 0 ? 0 : dirty.left, top = dirty.top < 0 ? 0 : dirty.top;
  const int right = dirty.right > canvas.width ? canvas.width : dirty.right;
  const int bottom = dirty.bottom > canvas.height ? canvas.height : dirty.bottom;
  if (!w || left >= right || top >= bottom) return;
  // The image borrows the canvas: 0x00RRGGBB words are a 32-bit ZPixmap of a TrueColor visual
  // with masks FF0000/FF00/FF (OpenX11Driver checks), in this machine's byte order.
  XImage* image = state.x.XCreateImage(D(), TheVisual(), DefaultDepth(D(), state.screen),
                                       ZPixmap, 0, reinterpret_cast<char*>(canvas.pixels),
                                       unsigned(canvas.width), unsigned(canvas.height), 32,
                                       canvas.stride * 4);
  if (!image) return;
  image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  if (image->bits_per_pixel == 32)
    state.x.XPutImage(D(), w, DefaultGC(D(), state.screen), image, left, top, left, top,
                      unsigned(right - left), unsigned(bottom - top));
  image->data = nullptr;  // the pixels stay the window system's
  XDestroyImage(image);
  state.x.XFlush(D());
}

void SetCursor(int id, Shape shape) {
  const ::Window w = XWindow(id);
  if (!w) return;
  state.x.XDefineCursor(D(), w, state.cursors[shape == Shape::Wait ? 1 : 0]);
  state.x.XFlush(D());
}

// Filled member by member when the display opens: a table of addresses initialised in the
// image would cost it a relocation for each.
DisplayDriver driver;

void FillDriver() {
  driver.name = "x11";
  // 2x from 144 dpi (150 %, where Windows' own dialogs stop being drawn at 1x); the glyph sets
  // exist at 1x and 2x only.
  driver.scale = DotsPerInch() >= 144 ? 2 : 1;
  driver.CanAsk = CanAsk;
  driver.ScreenSize = ScreenSize;
  driver.CreateWindow = CreateWindow;
  driver.DestroyWindow = DestroyWindow;
  driver.SetTitle = SetTitle;
  driver.Move = Move;
  driver.Show = Show;
  driver.Present = Present;
  driver.SetCursor = SetCursor;
  driver.NextEvent = NextEvent;
}

bool Open(plat::DisplayNotUsed* whyNot) {
  *whyNot = plat::X11LibraryMissing;
  if (!LoadLibrary()) return false;
  *whyNot = plat::X11DisplayRefused;
  state.display = state.x.XOpenDisplay(nullptr);  // $DISPLAY
  if (!state.display) return false;
  *whyNot = plat::X11NoTrueColor;
  state.screen = DefaultScreen(D());
  const Visual* visual = TheVisual();
  const int depth = DefaultDepth(D(), state.screen);
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32) ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF) {
    state.x.XCloseDisplay(D());
    return false;
  }
  state.x.XSetErrorHandler(IgnoreError);
  state.x.XSetIOErrorHandler(DisplayLost);
  if (state.x.XSetIOErrorExitHandler) state.x.XSetIOErrorExitHandler(D(), KeepRunning, nullptr);
  // The names in the order of the atom enumeration, one after another; the array of
  // pointers XInternAtoms takes is made here, not stored (each stored pointer would cost the
  // image a relocation).
  static_assert(CountNames(OVSE_X11_ATOM_NAMES, sizeof OVSE_X11_ATOM_NAMES) == kAtomCount,
                "one name per atom");
  char* names[kAtomCount];
  const char* name = fontTables.x11Names + kX11AtomNamesAt;
  for (char*& each : names) {
    each = const_cast<char*>(name);
    name += strlen(name) + 1;
  }
  state.x.XInternAtoms(D(), names, kAtomCount, False, state.atoms);
  state.cursors[0] = state.x.XCreateFontCursor(D(), XC_left_ptr);
  state.cursors[1] = state.x.XCreateFontCursor(D(), XC_watch);
  // Held keys repeat as presses alone, as on Windows, not as release-press pairs.
  state.x.XkbSetDetectableAutoRepeat(D(), True, nullptr);
  return true;
}

}  // namespace
}  // namespace x11

const DisplayDriver* OpenX11Driver(plat::DisplayNotUsed* whyNot) {
  plat::DisplayNotUsed ignored;
  if (!x11::state.display && !x11::Open(whyNot ? whyNot : &ignored)) return nullptr;
  x11::FillDriver();
  return &x11::driver;
}

}  // namespace winsys
