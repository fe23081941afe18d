// Windows and classes: registration, creation and destruction, the window table, texts,
// rectangles, visibility and enabled state, window words, invalidation, focus, capture and
// DefWindowProc. Geometry: a top-level window's rectangle is on the screen and includes its
// frame and caption; a child's rectangle is in its parent's client pixels. Every top-level
// window draws into a canvas of its whole size.
#include <stdlib.h>

#include "headless.h"
#include "winsys.h"

namespace winsys {

using namespace plat;

Window windows[MaxWindows];
WindowClass classes[MaxClasses];
HWND captureWindow;
namespace {
uint32_t nextSerial = 1;
bool started;

bool HasFrame(const Window* w) { return (w->style & (WS_CAPTION | DS_MODALFRAME)) != 0; }
bool HasCaption(const Window* w) { return (w->style & WS_CAPTION) == WS_CAPTION; }

// A press on a top-level window's caption or close box, followed until the release.
struct SystemPress {
  HWND window;
  WPARAM hit;
  POINT last;  // screen pixels
};
SystemPress systemPress;

POINT PointOf(LPARAM lParam) {
  return POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>(lParam >> 16 & 0xFFFF)};
}

void FollowSystemPress(Window* w, UINT message, LPARAM lParam) {
  POINT p = PointOf(lParam);
  if (message == WM_MOUSEMOVE || message == WM_LBUTTONUP) {  // client pixels under capture
    POINT o = ClientOriginInCanvas(w);
    p = POINT{w->rect.left + o.x + p.x, w->rect.top + o.y + p.y};
  }
  if (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE) {
    if (systemPress.hit == HTCAPTION)
      SetWindowPos(HandleOf(w), 0, w->rect.left + p.x - systemPress.last.x,
                   w->rect.top + p.y - systemPress.last.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    systemPress.last = p;
    return;
  }
  systemPress.window = 0;
  ReleaseCapture();
  uint16_t hit = 0;
  if (systemPress.hit == HTCLOSE && ChildAt(w, p.x - w->rect.left, p.y - w->rect.top, &hit) &&
      hit == HTCLOSE)
    PostMessage(HandleOf(w), WM_SYSCOMMAND, SC_CLOSE, 0);
}

// A control that is going away, hidden or disabled takes no keys: its top-level window keeps
// the focus instead, or in a dialog (`moveOn`) the next tab stop takes it, so that the keyboard
// always has a button to act on and the person sees which.
void GiveFocusBack(Window* w, bool moveOn) {
  Window* top = TopLevelOf(w);
  if (!top || top == w || top->focus != HandleOf(w)) return;
  top->focus = HandleOf(top);
  if (moveOn && top->role != Role::Plain)
    if (Window* next = NextTabStop(top, w, true)) SetFocusTo(next);
}

void UnionRect(RECT* into, const RECT& r) {
  if (r.left < into->left) into->left = r.left;
  if (r.top < into->top) into->top = r.top;
  if (r.right > into->right) into->right = r.right;
  if (r.bottom > into->bottom) into->bottom = r.bottom;
}
}  // namespace

void EnsureStarted() {
  if (started) return;
  started = true;
  // The class table is empty here (it is cleared together with `started`), so these take
  // the first two slots.
  classes[ButtonClass] = WindowClass{"BUTTON", ButtonProc, CS_DBLCLKS, 0, IDC_ARROW, 0};
  classes[StaticClass] = WindowClass{"STATIC", StaticProc, 0, 0, IDC_ARROW, 0};
}

Window* Get(HWND window) {
  if (window == 0 || window > MaxWindows) return nullptr;
  Window* w = &windows[window - 1];
  return w->used ? w : nullptr;
}

int FindClass(const char* name) {
  for (int i = 0; i < MaxClasses; ++i)
    if (classes[i].name[0] && lstrcmpi(classes[i].name, name) == 0) return i;
  return -1;
}

bool IsTopLevel(const Window* w) { return (w->style & WS_CHILD) == 0; }

bool IsChildOf(const Window& c, HWND parent) {
  return c.used && !IsTopLevel(&c) && c.parent == parent;
}

Window* TopLevelOf(Window* w) {
  while (w && !IsTopLevel(w)) w = Get(w->parent);
  return w;
}

POINT ClientOriginInCanvas(const Window* w) {
  if (IsTopLevel(w)) {
    int s = displayScale, f = HasFrame(w) ? FrameWidth * s : 0;
    return {f, f + (HasCaption(w) ? CaptionHeight * s : 0)};
  }
  POINT p = {0, 0};
  if (const Window* parent = Get(w->parent)) p = ClientOriginInCanvas(parent);
  int b = (w->style & WS_BORDER) ? displayScale : 0;
  return {p.x + w->rect.left + b, p.y + w->rect.top + b};
}

void FrameSize(uint32_t style, int* width, int* height) {
  int x = 0, y = 0, s = displayScale;
  if (style & (WS_CAPTION | DS_MODALFRAME)) x = y = 2 * FrameWidth * s;
  if ((style & WS_CAPTION) == WS_CAPTION) y += CaptionHeight * s;
  *width = x;
  *height = y;
}

void ClientSize(const Window* w, int* width, int* height) {
  int x = 0, y = 0;
  if (IsTopLevel(w)) {
    FrameSize(w->style, &x, &y);
  } else if (w->style & WS_BORDER) {
    x = y = 2 * displayScale;
  }
  *width = w->rect.right - w->rect.left - x;
  *height = w->rect.bottom - w->rect.top - y;
  if (*width < 0) *width = 0;
  if (*height < 0) *height = 0;
}

Rect ClientRectInCanvas(const Window* w) {
  POINT o = ClientOriginInCanvas(w);
  int cx, cy;
  ClientSize(w, &cx, &cy);
  Rect r = {o.x, o.y, o.x + cx, o.y + cy};
  if (!IsTopLevel(w))
    if (const Window* parent = Get(w->parent)) {
      Rect p = ClientRectInCanvas(parent);
      if (r.left < p.left) r.left = p.left;
      if (r.top < p.top) r.top = p.top;
      if (r.right > p.right) r.right = p.right;
      if (r.bottom > p.bottom) r.bottom = p.bottom;
    }
  return r;
}

bool IsShown(const Window* w) {
  for (; w; w = IsTopLevel(w) ? nullptr : Get(w->parent))
    if (!(w->style & WS_VISIBLE)) return false;
  return true;
}

bool IsEnabledTree(const Window* w) {
  for (; w; w = IsTopLevel(w) ? nullptr : Get(w->parent))
    if (w->style & WS_DISABLED) return false;
  return true;
}

// The deepest shown child under a canvas point; a disabled child passes the point to its
// parent, as a disabled control takes no mouse input.
Window* ChildAt(Window* top, int x, int y, uint16_t* hit) {
  int width = top->rect.right - top->rect.left, height = top->rect.bottom - top->rect.top;
  if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  POINT o = ClientOriginInCanvas(top);
  int cx, cy;
  ClientSize(top, &cx, &cy);
  if (x < o.x || y < o.y || x >= o.x + cx || y >= o.y + cy) {
    *hit = HTBORDER;
    int s = displayScale;
    if (HasCaption(top) && y >= FrameWidth * s && y < o.y) {
      int closeLeft = width - (FrameWidth + 2 + CloseBoxWidth) * s;
      *hit = (x >= closeLeft && x < closeLeft + CloseBoxWidth * s) ? HTCLOSE : HTCAPTION;
    }
    return top;
  }
  *hit = HTCLIENT;
  Window* found = top;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (Window& c : windows) {
      if (!IsChildOf(c, HandleOf(found))) continue;
      if (!(c.style & WS_VISIBLE) || (c.style & WS_DISABLED)) continue;
      POINT co = ClientOriginInCanvas(found);
      if (x >= co.x + c.rect.left && x < co.x + c.rect.right && y >= co.y + c.rect.top &&
          y < co.y + c.rect.bottom) {
        found = &c;  // later siblings lie above earlier ones, so keep looking
        deeper = true;
      }
    }
  }
  return found;
}

void Invalidate(Window* w, const RECT* rect, bool erase) {
  if (CanvasesUnread()) return;  // pixels nobody sees: no window ever needs its paint
  int cx, cy;
  ClientSize(w, &cx, &cy);
  RECT r = rect ? *rect : RECT{0, 0, cx, cy};
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > cx) r.right = cx;
  if (r.bottom > cy) r.bottom = cy;
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (w->invalid) {
    UnionRect(&w->invalidRect, r);
  } else {
    w->invalid = true;
    w->invalidRect = r;
  }
  w->erase = w->erase || erase;
  // Children are painted over their parent, so what the parent repaints they repaint too.
  for (Window& c : windows) {
    if (!IsChildOf(c, HandleOf(w))) continue;
    RECT cr = {r.left - c.rect.left, r.top - c.rect.top, r.right - c.rect.left,
               r.bottom - c.rect.top};
    if (c.style & WS_BORDER) {
      int b = displayScale;
      cr = {cr.left - b, cr.top - b, cr.right - b, cr.bottom - b};
    }
    Invalidate(&c, &cr, erase);
  }
}

Window* NextToPaint(HWND filter) {
  for (Window& w : windows) {
    if (!w.used || !w.invalid || !IsShown(&w)) continue;
    if (filter && HandleOf(&w) != filter) continue;
    Window* p = &w;
    // A parent paints before its children, or it would paint over them afterwards.
    for (Window* up = IsTopLevel(p) ? nullptr : Get(p->parent); up && !filter;
         up = IsTopLevel(up) ? nullptr : Get(up->parent))
      if (up->invalid) p = up;
    return p;
  }
  return nullptr;
}

void DeliverPaint(Window* w) {
  if (IsTopLevel(w) && w->frameInvalid) DrawNonClient(w);
  // A child's thin border lies around its client area, inside its parent's.
  if (!IsTopLevel(w) && (w->style & WS_BORDER))
    if (Window* parent = Get(w->parent))
      FrameCanvas(TopLevelOf(w), ClientToCanvas(parent, w->rect), COLOR_WINDOWFRAME,
                  COLOR_WINDOWFRAME, ClientRectInCanvas(parent));
  SendMessage(HandleOf(w), WM_PAINT, 0, 0);
}

void MarkDirty(Window* top, const Rect& r) {
  if (!top->dirty) {
    top->dirtyRect = r;
    top->dirty = true;
    return;
  }
  Unite(&top->dirtyRect, r);
}

void FlushDisplay() {
  const DisplayDriver* driver = Driver();
  for (Window& w : windows) {
    if (!w.used || !IsTopLevel(&w) || !w.driverWindow) continue;
    // A shown window's frame is drawn even when nothing asks it to paint.
    if (w.frameInvalid && (w.style & WS_VISIBLE)) DrawNonClient(&w);
    if (w.dirty) {
      w.dirty = false;
      driver->Present(w.driverWindow, w.canvas, w.dirtyRect);
    }
    // A window made while the hourglass is up shows it too.
    if (w.cursorShown != cursorShape) {
      w.cursorShown = cursorShape;
      driver->SetCursor(w.driverWindow, cursorShape);
    }
  }
}

Window* ActiveWindow() {
  Window* best = nullptr;
  for (Window& w : windows)
    if (w.used && IsTopLevel(&w) && (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED) &&
        (!best || w.serial > best->serial))
      best = &w;
  return best;
}

void SetFocusTo(Window* w) {
  Window* top = TopLevelOf(w);
  if (!top) return;
  Window* old = Get(top->focus);
  if (old == w) return;
  top->focus = HandleOf(w);
  if (old && old != top) SendMessage(HandleOf(old), WM_KILLFOCUS, HandleOf(w), 0);
  if (w != top) SendMessage(HandleOf(w), WM_SETFOCUS, old ? HandleOf(old) : 0, 0);
  if (top->role == Role::Plain) return;
  // In a dialog the focused push button looks like the default one, and the dialog's own
  // default button gets that look back when the focus goes elsewhere.
  Window* look = IsPushButton(w) ? w : Get(GetDlgItem(HandleOf(top), top->defaultId));
  for (Window& c : windows)
    if (c.used && IsPushButton(&c) && TopLevelOf(&c) == top) {
      bool isDefault = (c.style & 0x0F) == BS_DEFPUSHBUTTON;
      if (isDefault != (&c == look))
        SendMessage(HandleOf(&c), BM_SETSTYLE, &c == look ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, 1);
    }
}

HWND CreateWindowOfClass(int classIndex, Role role, const char* text, uint32_t style,
                         const RECT& rect, HWND parent, int id) {
  EnsureStarted();
  Window* w = nullptr;
  for (Window& slot : windows)
    if (!slot.used) {
      w = &slot;
      break;
    }
  if (!w) return 0;
  *w = Window{};
  w->handle = static_cast<HWND>(w - windows + 1);
  w->role = role;
  w->classIndex = static_cast<uint8_t>(classIndex);
  w->proc = role == Role::Plain ? classes[classIndex].proc : DialogWindowProc;
  w->parent = parent;
  w->id = static_cast<uint16_t>(id);
  w->style = style;
  w->serial = nextSerial++;
  w->rect = rect;
  lstrcpyn(w->text, text ? text : "", WindowTextBytes);
  HWND handle = HandleOf(w);
  if (IsTopLevel(w)) {
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return 0;
    w->canvas.pixels = static_cast<uint32_t*>(calloc(static_cast<size_t>(width) * height, 4));
    if (!w->canvas.pixels) return 0;
    w->canvas.width = w->canvas.stride = width;
    w->canvas.height = height;
    w->driverWindow = Driver()->CreateWindow(w->text, rect.left, rect.top, width, height);
    if (!w->driverWindow) {
      free(w->canvas.pixels);
      return 0;
    }
    w->used = true;
    w->frameInvalid = true;
    w->focus = handle;
  } else {
    w->used = true;
  }
  Invalidate(w, nullptr, true);
  if (SendMessage(handle, WM_CREATE, 0, 0) == -1) {
    DestroyWindowTree(handle);
    return 0;
  }
  if ((style & WS_VISIBLE) && IsTopLevel(w)) Driver()->Show(w->driverWindow, true);
  return handle;
}

void DestroyWindowTree(HWND window) {
  Window* w = Get(window);
  if (!w) return;
  SendMessage(window, WM_DESTROY, 0, 0);
  for (Window& c : windows)
    if (IsChildOf(c, window)) DestroyWindowTree(HandleOf(&c));
  RemoveMessagesFor(window);
  KillTimersOf(window);
  if (captureWindow == window) captureWindow = 0;
  GiveFocusBack(w, false);
  if (!IsTopLevel(w)) {
    if (Window* parent = Get(w->parent)) Invalidate(parent, &w->rect, true);
  } else {
    Driver()->DestroyWindow(w->driverWindow);
    free(w->canvas.pixels);
    if (w->font) DeleteObject(w->font);
  }
  w->used = false;
}

void ResetWindowSystem() {
  for (Window& w : windows)
    if (w.used && IsTopLevel(&w)) DestroyWindowTree(HandleOf(&w));
  for (Window& w : windows)
    if (w.used) DestroyWindowTree(HandleOf(&w));
  for (WindowClass& c : classes) c = WindowClass{};
  started = false;
  captureWindow = 0;
  systemPress = SystemPress{};
  ClearQueue();
  ResetGdi();
  ResetHeadless();
}

}  // namespace winsys

namespace plat {
using namespace winsys;

BOOL RegisterClass(const WNDCLASS* wc) {
  EnsureStarted();
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || FindClass(wc->lpszClassName) >= 0)
    return FALSE;
  if (wc->cbWndExtra < 0 || wc->cbWndExtra > MaxExtraBytes ||
      lstrlen(wc->lpszClassName) >= ClassNameBytes)
    return FALSE;
  for (WindowClass& c : classes)
    if (!c.name[0]) {
      lstrcpy(c.name, wc->lpszClassName);
      c.proc = wc->lpfnWndProc;
      c.style = static_cast<uint16_t>(wc->style);
      c.extraBytes = static_cast<uint8_t>(wc->cbWndExtra);
      c.cursor = wc->hCursor;
      c.background = wc->hbrBackground;
      return TRUE;
    }
  return FALSE;
}

HWND CreateWindow(const char* className, const char* text, uint32_t style, int x, int y,
                  int width, int height, HWND parent, int id, HINSTANCE, void*) {
  EnsureStarted();
  int cls = FindClass(className ? className : "");
  if (cls < 0) return 0;
  if (parent && !(style & WS_POPUP)) {
    if (!Get(parent)) return 0;
    style |= WS_CHILD;
  } else {
    style &= ~WS_CHILD;
  }
  return CreateWindowOfClass(cls, Role::Plain, text, style, RECT{x, y, x + width, y + height},
                             parent, id);
}

BOOL DestroyWindow(HWND window) {
  if (!Get(window)) return FALSE;
  DestroyWindowTree(window);
  return TRUE;
}

BOOL IsWindow(HWND window) { return Get(window) != nullptr; }
BOOL IsWindowVisible(HWND window) {
  Window* w = Get(window);
  return w && IsShown(w);
}
BOOL IsWindowEnabled(HWND window) {
  Window* w = Get(window);
  return w && !(w->style & WS_DISABLED);
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(window);
  if (!w) return 0;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->role == Role::Plain ? classes[w->classIndex].background
                                            : static_cast<HBRUSH>(COLOR_BTNFACE + 1);
      if (!brush) return 0;
      // Only what was invalidated: the children outside it were not, and keep their pixels.
      // Those inside it are painted over, so they paint again afterwards, even one that has
      // painted itself since (a control redrawn at once while its parent waited for paint).
      const RECT& r = w->invalidRect;
      FillClient(w, r, SysPixel(brush - 1));
      for (Window& c : windows)
        if (IsChildOf(c, window) && c.rect.left < r.right &&
            r.left < c.rect.right && c.rect.top < r.bottom && r.top < c.rect.bottom)
          Invalidate(&c, nullptr, false);
      return 1;
    }
    case WM_SETCURSOR:
      if (w->role == Role::Plain && classes[w->classIndex].cursor)
        SetCursor(classes[w->classIndex].cursor);
      else
        SetCursor(LoadCursor(0, IDC_ARROW));
      return 1;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCLBUTTONDOWN:
      // The close box acts on a release over it; the caption drags the window.
      if ((wParam == HTCLOSE || wParam == HTCAPTION) && IsTopLevel(w)) {
        systemPress = {window, wParam, PointOf(lParam)};
        SetCapture(window);
      }
      return 0;
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
      if (systemPress.window == window) FollowSystemPress(w, message, lParam);
      return 0;
    default:
      return 0;
  }
}

HWND GetParent(HWND window) {
  Window* w = Get(window);
  return w ? w->parent : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
  for (Window& c : windows)
    if (dialog && IsChildOf(c, dialog) &&
        c.id == static_cast<uint16_t>(id))
      return HandleOf(&c);
  return 0;
}

void SetWindowText(HWND window, const char* text) {
  Window* w = Get(window);
  if (!w) return;
  // Text is stored whatever the window procedure does with WM_SETTEXT, as a control draws it.
  lstrcpyn(w->text, text ? text : "", WindowTextBytes);
  if (IsTopLevel(w)) {
    Driver()->SetTitle(w->driverWindow, w->text);
    w->frameInvalid = true;
  } else {
    Invalidate(w, nullptr, true);
  }
}

int GetWindowText(HWND window, char* text, int size) {
  Window* w = Get(window);
  if (!text || size <= 0) return 0;
  lstrcpyn(text, w ? w->text : "", static_cast<unsigned>(size));
  return static_cast<int>(lstrlen(text));
}

void SetDlgItemText(HWND dialog, int id, const char* text) {
  SetWindowText(GetDlgItem(dialog, id), text);
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessage(item, message, wParam, lParam) : 0;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = Get(window);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (wasDisabled == !enable) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    if (captureWindow == window) captureWindow = 0;
    w->pressed = w->tracking = false;
    GiveFocusBack(w, true);
  }
  SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
  if (IsTopLevel(w))
    w->frameInvalid = true;  // the caption shows whether the window is active
  else
    Invalidate(w, nullptr, true);
  return wasDisabled;
}

BOOL ShowWindow(HWND window, int command) {
  Window* w = Get(window);
  if (!w) return FALSE;
  BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
  bool show = command != SW_HIDE;
  if (wasVisible == show) return wasVisible;
  if (show)
    w->style |= WS_VISIBLE;
  else
    w->style &= ~WS_VISIBLE;
  if (IsTopLevel(w)) {
    Driver()->Show(w->driverWindow, show);
    if (show) {
      w->frameInvalid = true;
      Invalidate(w, nullptr, true);
    }
  } else if (show) {
    Invalidate(w, nullptr, true);
  } else if (Window* parent = Get(w->parent)) {
    Invalidate(parent, &w->rect, true);  // what the control covered shows again
    GiveFocusBack(w, true);
  }
  return wasVisible;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
  Window* w = Get(window);
  if (!w) return FALSE;
  RECT r = w->rect;
  if (!(flags & SWP_NOMOVE)) {
    r.right += x - r.left;
    r.bottom += y - r.top;
    r.left = x;
    r.top = y;
  }
  // A top-level window's canvas keeps its size: only controls are resized.
  if (!(flags & SWP_NOSIZE) && !IsTopLevel(w)) {
    r.right = r.left + (cx < 0 ? 0 : cx);
    r.bottom = r.top + (cy < 0 ? 0 : cy);
  }
  RECT old = w->rect;
  w->rect = r;
  if (IsTopLevel(w)) {
    Driver()->Move(w->driverWindow, r.left, r.top);
  } else if (Window* parent = Get(w->parent)) {
    Invalidate(parent, &old, true);
    Invalidate(w, nullptr, true);
  }
  return TRUE;
}

void GetWindowRect(HWND window, RECT* rect) {
  Window* w = Get(window);
  if (!rect) return;
  *rect = RECT{0, 0, 0, 0};
  if (!w) return;
  if (IsTopLevel(w)) {
    *rect = w->rect;
    return;
  }
  Window* top = TopLevelOf(w);
  POINT o = ClientOriginInCanvas(Get(w->parent));
  int dx = top->rect.left + o.x, dy = top->rect.top + o.y;
  *rect = RECT{w->rect.left + dx, w->rect.top + dy, w->rect.right + dx, w->rect.bottom + dy};
}

void GetClientRect(HWND window, RECT* rect) {
  Window* w = Get(window);
  if (!rect) return;
  *rect = RECT{0, 0, 0, 0};
  if (w) ClientSize(w, &rect->right, &rect->bottom);
}

int GetSystemMetrics(int index) {
  int width = 0, height = 0;
  Driver()->ScreenSize(&width, &height);
  return index == SM_CXSCREEN ? width : index == SM_CYSCREEN ? height : 0;
}

HWND GetLastActivePopup(HWND owner) {
  // The most recent shown popup owned by `owner`, directly or through other popups.
  Window* best = nullptr;
  for (Window& w : windows) {
    if (!w.used || !IsTopLevel(&w) || !(w.style & WS_VISIBLE) || HandleOf(&w) == owner)
      continue;
    int depth = 0;
    for (Window* o = Get(w.parent); o && depth < MaxWindows; o = Get(o->parent), ++depth)
      if (HandleOf(o) == owner) {
        if (!best || w.serial > best->serial) best = &w;
        break;
      }
  }
  return best ? HandleOf(best) : owner;
}

HWND GetTopWindow(HWND window) {
  // The child on top (created last), or for 0 the top-level window on top.
  Window* best = nullptr;
  for (Window& w : windows) {
    if (!w.used) continue;
    bool match = window ? (!IsTopLevel(&w) && w.parent == window) : IsTopLevel(&w);
    if (match && (!window ? (w.style & WS_VISIBLE) != 0 : true) &&
        (!best || w.serial > best->serial))
      best = &w;
  }
  return best ? HandleOf(best) : 0;
}

void InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (Window* w = Get(window)) Invalidate(w, rect, erase != 0);
}

void UpdateWindow(HWND window) {
  Window* w = Get(window);
  if (!w || !IsShown(w)) return;
  // The window first, then its children: what it paints they paint over.
  if (w->invalid) {
    w->invalid = false;
    w->paintErase = w->erase;
    w->erase = false;
    DeliverPaint(w);
  }
  for (Window& c : windows)
    if (IsChildOf(c, window)) UpdateWindow(HandleOf(&c));
}

}  // namespace plat

namespace winsys {
namespace {
// The window word at `offset` of the extra bytes its class asked for; nullptr outside them.
uint8_t* WindowWordAt(HWND window, int offset) {
  Window* w = Get(window);
  if (!w || w->role != Role::Plain || offset < 0 ||
      offset + 2 > classes[w->classIndex].extraBytes)
    return nullptr;
  return w->extra + offset;
}
}  // namespace
}  // namespace winsys

namespace plat {

uint16_t GetWindowWord(HWND window, int offset) {
  uint8_t* word = WindowWordAt(window, offset);
  return word ? static_cast<uint16_t>(word[0] | word[1] << 8) : 0;
}

uint16_t SetWindowWord(HWND window, int offset, uint16_t value) {
  uint16_t old = GetWindowWord(window, offset);
  if (uint8_t* word = WindowWordAt(window, offset)) {
    word[0] = static_cast<uint8_t>(value);
    word[1] = static_cast<uint8_t>(value >> 8);
  }
  return old;
}

HWND SetFocus(HWND window) {
  Window* w = Get(window);
  if (!w || (w->style & WS_DISABLED)) return 0;
  Window* top = TopLevelOf(w);
  HWND old = top->focus;
  SetFocusTo(w);
  return old;
}

HWND GetFocus() {
  Window* top = ActiveWindow();
  return top ? top->focus : 0;
}

HWND SetCapture(HWND window) {
  HWND old = captureWindow;
  captureWindow = Get(window) ? window : 0;
  return old;
}
void ReleaseCapture() { captureWindow = 0; }
HWND GetCapture() { return captureWindow; }

int16_t GetKeyState(int virtualKey) {
  uint8_t bit = virtualKey == VK_SHIFT ? ModShift : virtualKey == VK_CONTROL ? ModControl
              : virtualKey == VK_MENU  ? ModAlt   : 0;
  return (keyModifiers & bit) ? static_cast<int16_t>(0x8000) : 0;
}

}  // namespace plat
