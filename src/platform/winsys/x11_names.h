// The names the x11 driver looks up: libX11's functions (dlsym) and the atoms it interns. They
// travel in the fonts' packed tables (font_format.h), where they compress with the rest.
#pragma once

// Every function the driver calls. Xlib's macros (DefaultScreen, ConnectionNumber,
// XDestroyImage, ...) read the display structure and need no symbol.
#define OVSE_X11_FUNCTIONS(F)                                                               \
  F(XOpenDisplay) F(XCloseDisplay) F(XSetErrorHandler) F(XInternAtoms) F(XCreateWindow)     \
  F(XDestroyWindow) F(XMapRaised) F(XUnmapWindow) F(XMoveWindow) F(XSetInputFocus)          \
  F(XChangeProperty) F(XSetWMProtocols) F(XSetWMNormalHints) F(XCreateFontCursor)           \
  F(XDefineCursor) F(XCreateImage) F(XPutImage) F(XFlush) F(XPending) F(XNextEvent)         \
  F(XLookupString) F(XkbSetDetectableAutoRepeat) F(XSetIOErrorHandler)                     \
  F(XSetIOErrorExitHandler)

#define OVSE_X11_NAME(name) #name "\0"
#define OVSE_X11_FUNCTION_NAMES OVSE_X11_FUNCTIONS(OVSE_X11_NAME)
// The atoms in the order of x11::AtomIndex.
#define OVSE_X11_ATOM_NAMES                                                                  \
  "WM_PROTOCOLS\0WM_DELETE_WINDOW\0_NET_WM_NAME\0UTF8_STRING\0_NET_WM_WINDOW_TYPE\0"        \
  "_NET_WM_WINDOW_TYPE_DIALOG\0_MOTIF_WM_HINTS\0"
// The function names, then the atom names, each ending in "\0".
#define OVSE_X11_NAMES OVSE_X11_FUNCTION_NAMES OVSE_X11_ATOM_NAMES

namespace winsys {
constexpr unsigned kX11NamesBytes = sizeof(OVSE_X11_NAMES);
constexpr unsigned kX11AtomNamesAt = sizeof(OVSE_X11_FUNCTION_NAMES) - 1;
}  // namespace winsys
