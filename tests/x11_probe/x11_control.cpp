// An X client for tests/e2e/test_x11.py, standing in for a window manager's view of our
// windows: finds a top-level window by its _NET_WM_NAME and reports or acts on it.
//
//   x11_control ping            exits 0 once the display ($DISPLAY) answers
//   x11_control inspect TITLE   prints its properties and geometry, one "name value" a line
//   x11_control close TITLE     sends WM_DELETE_WINDOW, as a window manager's close does
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Returns the property's bytes whatever its type. The length argument counts 32-bit units, so 1024
// reads at most 4096 bytes. A property that is absent or not made of 8-bit items gives an empty
// string.
std::string Property(Display* d, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success && data) {
    // count is in items, not bytes; the two agree only for format 8.
    if (format == 8) value.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return value;
}

// Asks for zero units of data: the server still reports the type, and None stands for a property
// the window doesn't have.
std::string TypeName(Display* d, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success || type == None)
    return "none";
  // Xlib can hand back a buffer even for a zero-length read, so it is freed here too.
  if (data) XFree(data);
  char* name = XGetAtomName(d, type);
  std::string result = name;
  XFree(name);
  return result;
}

// Looks only at direct children of the root, so a window that a window manager has put inside a
// frame is not found. The title must match in full; of several matches the lowest in the stacking
// order wins, and 0 means none.
Window Find(Display* d, const std::string& title) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i)
      if (Property(d, children[i], netName) == title) found = children[i];
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

int Run(Display* d, int argc, char** argv);

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const int status = Run(d, argc, argv);
  XCloseDisplay(d);
  return status;
}

// Kept apart from main so that every return here still passes XCloseDisplay. The result is the
// exit status: 64 for wrong usage, 1 when no window has the title.
int Run(Display* d, int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Getting this far already proves that XOpenDisplay connected.
  if (mode == "ping") return 0;
  if (argc < 3) return 64;
  const Window w = Find(d, argv[2]);
  if (!w) {
    std::puts("not found");
    return 1;
  }
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  if (mode == "inspect") {
    std::printf("WM_NAME %s\n", Property(d, w, XA_WM_NAME).c_str());
    std::printf("WM_NAME_TYPE %s\n", TypeName(d, w, XA_WM_NAME).c_str());
    std::printf("_NET_WM_NAME %s\n",
                Property(d, w, XInternAtom(d, "_NET_WM_NAME", False)).c_str());
    XSizeHints hints;
    long supplied = 0;
    // A hint the window didn't set prints no line at all, rather than a zero.
    if (XGetWMNormalHints(d, w, &hints, &supplied)) {
      if (hints.flags & PMinSize)
        std::printf("min_size %d %d\n", hints.min_width, hints.min_height);
      if (hints.flags & PMaxSize)
        std::printf("max_size %d %d\n", hints.max_width, hints.max_height);
      std::printf("position_hint %d\n", (hints.flags & (USPosition | PPosition)) ? 1 : 0);
    }
    Atom* list = nullptr;
    int count = 0;
    bool closes = false;
    if (XGetWMProtocols(d, w, &list, &count)) {
      for (int i = 0; i < count; ++i) closes |= list[i] == deleteWindow;
      XFree(list);
    }
    std::printf("delete_window %d\n", closes ? 1 : 0);
    {
      Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False), type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, w, motif, 0, 5, False, motif, &type, &format, &count, &after,
                             &data) == Success && data && count == 5) {
        // Xlib delivers format 32 items as an array of long, even where long has 64 bits, so the
        // data must not be read as 32-bit integers. Bit 2 of the first item says that the third
        // one, the decorations, is valid.
        const long* hints = reinterpret_cast<const long*>(data);
        if (hints[0] & 2) std::printf("decorations %ld\n", hints[2]);
      }
      if (data) XFree(data);
    }
    Window owner = 0;
    if (XGetTransientForHint(d, w, &owner) && owner) {
      const std::string name = Property(d, owner, XInternAtom(d, "_NET_WM_NAME", False));
      std::printf("transient_for %s\n", name.c_str());
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(d, w, &attributes);
    int x = 0, y = 0;
    Window child;
    // Maps the window's own origin to root coordinates, which gives the corner inside any border;
    // attributes.x and y would give the outer one.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    std::printf("geometry %d %d %d %d\n", x, y, attributes.width, attributes.height);
    std::printf("mapped %d\n", attributes.map_state == IsViewable ? 1 : 0);
    return 0;
  }
  if (mode == "close") {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(deleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(d, w, False, NoEventMask, &e);
    // Waits until the server has processed the request, not until the program has reacted to it.
    XSync(d, False);
    return 0;
  }
  return 64;
}
