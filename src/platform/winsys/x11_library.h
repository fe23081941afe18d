// The x11 driver's shared state: libX11's functions, resolved at run time (the stub links only
// libc and libdl, so that it still starts where libX11 is missing), the display connection and
// the driver's windows. Only the x11_*.cpp files include this.
//
// X's headers define None, Expose and CursorShape as macros, so code after them cannot name
// EventKind::None, EventKind::Expose or CursorShape: this header takes what the driver needs
// of them first (x11_input.cpp takes the event kinds itself, before including it).
#pragma once

#include "display.h"
#include "font_format.h"  // fontTables.x11Names
#include "x11_names.h"

namespace winsys {
namespace x11 {
using Shape = CursorShape;
}  // namespace x11
}  // namespace winsys

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace winsys {
namespace x11 {

// The number of names in a string literal of `size` bytes whose every name ends in "\0"
// ("a\0b\0" holds 2).
constexpr int CountNames(const char* names, int size) {
  int count = 0;
  for (int i = 0; i < size - 1; ++i) count += names[i] == 0;
  return count;
}

// The last function may be missing (libX11 before 1.7 has no XSetIOErrorExitHandler): a lost
// display then ends the program inside Xlib, as it always did there.

struct Library {
#define OVSE_X11_POINTER(name) decltype(&::name) name;
  OVSE_X11_FUNCTIONS(OVSE_X11_POINTER)
#undef OVSE_X11_POINTER
};

// Atoms the driver interns once, in this order.
enum AtomIndex {
  kWmProtocols, kWmDeleteWindow, kNetWmName, kUtf8String, kNetWmWindowType,
  kNetWmWindowTypeDialog, kMotifWmHints, kAtomCount
};

constexpr int kMaxWindows = 8;  // a dialog and the message boxes over it

struct State {
  Library x;
  Display* display;
  int screen;
  Atom atoms[kAtomCount];
  ::Cursor cursors[2];  // by CursorShape
  ::Window windows[kMaxWindows];  // driver window id n is windows[n - 1]; 0 = free
};
extern State state;

// Loads libX11 (the file OVSE_X11_LIBRARY names, else libX11.so.6) and resolves every
// function. False when the library or a function is missing; a library that is not used is
// not unloaded (it stays mapped for the rest of the run, which costs only address space).
bool LoadLibrary();

// The driver's id of an X window, 0 if it is not one of ours.
int WindowId(::Window window);
::Window XWindow(int id);

bool NextEvent(DisplayEvent* event, int timeoutMs);

}  // namespace x11
}  // namespace winsys
