// The message queue: posted messages and the person's input in one queue of 64 in arrival
// order, then WM_PAINT for a window with an invalid area, then WM_TIMER for a due timer
// (8 timers). SendMessage calls the window procedure at once. PeekMessage never waits;
// GetMessage waits for the driver's next input or the next timer. Input from the driver
// becomes mouse messages for the window under the pointer (WM_NC* with the top-level window's
// handle over its frame and caption) and key messages for the window with the focus.
#include <errno.h>
#include <poll.h>

#include "winsys.h"

namespace winsys {

using namespace plat;

uint8_t keyModifiers;

namespace {
constexpr int QueueSize = 64;
constexpr int MaxTimers = 8;
constexpr int InputReserve = 8;  // room kept for posted messages when input floods in

struct Queued {
  MSG msg;
  uint8_t modifiers;
};
Queued queue[QueueSize];
int queueHead, queueCount;

struct Timer {
  bool used;
  HWND window;
  UINT id;
  uint32_t period;
  uint32_t due;
};
Timer timers[MaxTimers];

bool buttonHeld;
POINT pointer;  // screen pixels, last known

Queued& At(int i) { return queue[(queueHead + i) % QueueSize]; }

bool Push(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool front) {
  if (queueCount == QueueSize) return false;
  if (front) queueHead = (queueHead + QueueSize - 1) % QueueSize;
  At(front ? 0 : queueCount) = Queued{{window, message, wParam, lParam, GetTickCount(), pointer},
                                     keyModifiers};
  ++queueCount;
  return true;
}

void RemoveAt(int i) {
  for (; i + 1 < queueCount; ++i) At(i) = At(i + 1);
  --queueCount;
}

Window* TopOfDriverWindow(int id) {
  for (Window& w : windows)
    if (w.used && IsTopLevel(&w) && w.driverWindow == id) return &w;
  return nullptr;
}

void QueueMouse(Window* top, const DisplayEvent& e) {
  pointer = {top->rect.left + e.x, top->rect.top + e.y};
  if (e.kind == EventKind::ButtonDown || e.kind == EventKind::ButtonDoubleClick)
    buttonHeld = true;
  if (e.kind == EventKind::ButtonUp) buttonHeld = false;
  uint16_t hit = HTCLIENT;
  Window* target = Get(captureWindow);
  if (!target) {
    // A disabled window (the owner of an open message box) takes no mouse input.
    if (top->style & WS_DISABLED) return;
    target = ChildAt(top, e.x, e.y, &hit);
    if (!target) return;
  }
  // The four mouse events come in the order of their messages, client and non-client alike.
  static_assert(WM_LBUTTONDBLCLK - WM_MOUSEMOVE == 3 && WM_NCLBUTTONDBLCLK - WM_NCMOUSEMOVE == 3 &&
                    static_cast<int>(EventKind::ButtonDoubleClick) -
                            static_cast<int>(EventKind::MouseMove) == 3,
                "mouse events and messages in the same order");
  UINT step = static_cast<UINT>(e.kind) - static_cast<UINT>(EventKind::MouseMove);
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  if (hit != HTCLIENT) {
    message = WM_NCMOUSEMOVE + step;
    wParam = hit;
    lParam = MAKELONG(static_cast<unsigned>(pointer.x), static_cast<unsigned>(pointer.y));
  } else {
    bool doubleClicks = target->role == Role::Plain &&
                        (classes[target->classIndex].style & CS_DBLCLKS);
    if (e.kind == EventKind::ButtonDoubleClick && !doubleClicks) step = 1;  // a second press
    message = WM_MOUSEMOVE + step;
    // Shift and Control sit two bits higher in MK_* than in Mod*.
    static_assert(MK_SHIFT == ModShift << 2 && MK_CONTROL == ModControl << 2, "key bits");
    wParam = static_cast<WPARAM>((buttonHeld ? MK_LBUTTON : 0) |
                                 (e.modifiers & (ModShift | ModControl)) << 2);
    Window* targetTop = TopLevelOf(target);
    POINT o = ClientOriginInCanvas(target);
    int x = pointer.x - targetTop->rect.left - o.x, y = pointer.y - targetTop->rect.top - o.y;
    lParam = MAKELONG(static_cast<unsigned>(x), static_cast<unsigned>(y));
  }
  // Moves are coalesced, as only the latest position matters.
  if (queueCount && (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE)) {
    MSG& last = At(queueCount - 1).msg;
    if (last.message == message && last.hwnd == HandleOf(target)) {
      last.wParam = wParam;
      last.lParam = lParam;
      last.pt = pointer;
      return;
    }
  }
  Push(HandleOf(target), message, wParam, lParam, false);
}

void QueueKey(Window* top, const DisplayEvent& e) {
  if (top->style & WS_DISABLED) top = ActiveWindow();
  if (!top) return;
  Window* focus = Get(top->focus);
  if (!focus || !IsEnabledTree(focus)) focus = top;
  bool up = e.kind == EventKind::KeyUp;
  bool alt = (e.modifiers & ModAlt) != 0;
  // WM_KEYDOWN, WM_KEYUP, and four higher WM_SYSKEYDOWN, WM_SYSKEYUP.
  static_assert(WM_KEYUP == WM_KEYDOWN + 1 && WM_SYSKEYDOWN == WM_KEYDOWN + 4 &&
                    WM_SYSKEYUP == WM_KEYDOWN + 5,
                "key message order");
  UINT message = WM_KEYDOWN + (up ? 1 : 0) + ((alt || e.key == VK_MENU) ? 4 : 0);
  // lParam: repeat count 1; bits 16-23 carry the character the key types (where Windows has
  // the scan code); bit 29 the Alt key; bit 30 the previous key state; bit 31 the transition.
  uint32_t lParam = 1u | static_cast<uint32_t>(e.text) << 16 | (alt ? 1u << 29 : 0) |
                    (up ? 3u << 30 : 0);
  uint8_t saved = keyModifiers;
  keyModifiers = e.modifiers;
  Push(HandleOf(focus), message, e.key, static_cast<LPARAM>(lParam), false);
  keyModifiers = saved;
}

void QueueInput(const DisplayEvent& e) {
  Window* top = TopOfDriverWindow(e.window);
  // Keys of no particular window go to the active one.
  if (!top && (e.kind == EventKind::KeyDown || e.kind == EventKind::KeyUp)) top = ActiveWindow();
  if (!top) return;
  switch (e.kind) {
    case EventKind::Expose:
      MarkDirty(top, Rect{0, 0, top->canvas.width, top->canvas.height});
      break;
    case EventKind::Close:
      if (!(top->style & WS_DISABLED)) PostMessage(HandleOf(top), WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case EventKind::MouseMove:
    case EventKind::ButtonDown:
    case EventKind::ButtonUp:
    case EventKind::ButtonDoubleClick:
      QueueMouse(top, e);
      break;
    case EventKind::KeyDown:
    case EventKind::KeyUp:
      QueueKey(top, e);
      break;
    default:
      break;
  }
}

// Input becomes a message only when it is taken, as a person's keys and clicks go to the
// window that has the focus, or lies under the pointer, by then.
bool PullDriverEvent() {
  DisplayEvent e;
  if (queueCount >= QueueSize - InputReserve || !Driver()->NextEvent(&e, 0)) return false;
  QueueInput(e);
  return true;
}

// Whether message i exists, taking input from the driver until it does or none is left.
bool HasMessage(int i) {
  while (i >= queueCount)
    if (!PullDriverEvent()) return false;
  return true;
}

// Milliseconds until the next timer is due, 0 when one is due, -1 without timers.
int TimeToNextTimer() {
  uint32_t now = GetTickCount();
  int best = -1;
  for (Timer& t : timers) {
    if (!t.used) continue;
    int32_t left = static_cast<int32_t>(t.due - now);
    if (left < 0) left = 0;
    if (best < 0 || left < best) best = left;
  }
  return best;
}

bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}
}  // namespace

void RemoveMessagesFor(HWND window) {
  for (int i = 0; i < queueCount;)
    if (At(i).msg.hwnd == window)
      RemoveAt(i);
    else
      ++i;
}

void KillTimersOf(HWND window) {
  for (Timer& t : timers)
    if (t.used && t.window == window) t.used = false;
}

void ClearQueue() {
  queueHead = queueCount = 0;
  for (Timer& t : timers) t.used = false;
  buttonHeld = false;
  keyModifiers = 0;
}

int WaitReadable(int fd, int timeoutMs, uint32_t start) {
  // (A signal that comes between this test and the poll is seen at the next event or timer.)
  if (timeoutMs != 0 && EndRequested()) {
    PostQuitMessage(0);
    return -1;
  }
  int wait = -1;
  if (timeoutMs >= 0) {
    const uint32_t elapsed = GetTickCount() - start;
    wait = elapsed >= uint32_t(timeoutMs) ? 0 : int(uint32_t(timeoutMs) - elapsed);
  }
  pollfd ready = {fd, POLLIN, 0};
  const int count = poll(&ready, 1, wait);
  return count < 0 ? (errno == EINTR ? 0 : -1) : count ? count : -1;
}

}  // namespace winsys

namespace plat {
using namespace winsys;

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(window);
  return w ? w->proc(window, message, wParam, lParam) : 0;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !Get(window)) return FALSE;
  return Push(window, message, wParam, lParam, false);
}

void PostQuitMessage(int exitCode) {
  Push(0, WM_QUIT, static_cast<WPARAM>(exitCode), 0, false);
}

BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT flags) {
  EnsureStarted();
  bool remove = (flags & PM_REMOVE) != 0;
  for (int i = 0; HasMessage(i); ++i) {
    Queued& q = At(i);
    if ((window && q.msg.hwnd != window) || !InRange(q.msg.message, first, last)) continue;
    *msg = q.msg;
    if (remove) {
      keyModifiers = q.modifiers;
      RemoveAt(i);
      // The pointer's shape is the window's to choose as soon as a move is taken.
      if (msg->message == WM_MOUSEMOVE || msg->message == WM_NCMOUSEMOVE)
        SendMessage(msg->hwnd, WM_SETCURSOR, msg->hwnd,
                    MAKELONG(msg->message == WM_MOUSEMOVE ? unsigned{HTCLIENT} : msg->wParam,
                             msg->message));
    }
    return TRUE;
  }
  *msg = MSG{0, 0, 0, 0, GetTickCount(), pointer};
  if (InRange(WM_PAINT, first, last))
    if (Window* w = NextToPaint(window)) {
      msg->hwnd = HandleOf(w);
      msg->message = WM_PAINT;
      if (remove) {
        // Taking the message validates the window: one WM_PAINT per invalidation.
        w->invalid = false;
        w->paintErase = w->erase;
        w->erase = false;
      }
      return TRUE;
    }
  if (InRange(WM_TIMER, first, last)) {
    uint32_t now = GetTickCount();
    Timer* due = nullptr;
    for (Timer& t : timers)
      if (t.used && (!window || t.window == window) && static_cast<int32_t>(now - t.due) >= 0 &&
          (!due || static_cast<int32_t>(t.due - due->due) < 0))
        due = &t;
    if (due) {
      msg->hwnd = due->window;
      msg->message = WM_TIMER;
      msg->wParam = static_cast<WPARAM>(due->id);
      if (remove) due->due = now + due->period;
      return TRUE;
    }
  }
  FlushDisplay();
  return FALSE;
}

BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
  for (;;) {
    if (PeekMessage(msg, window, first, last, PM_REMOVE)) return msg->message != WM_QUIT;
    const DisplayDriver* driver = Driver();
    int wait = TimeToNextTimer();
    if (!driver->CanAsk()) {
      // Nobody will ever type: a test's script goes on, or the open window is answered.
      if (RunIdleHook()) continue;
      // An open message box is answered at once: a timer of its owner (a progress display
      // that waits for the box to close) would otherwise keep it open for ever.
      Window* active = ActiveWindow();
      if (wait < 0 || (active && active->role == Role::MessageBox)) {
        ActForNobody();
        continue;
      }
    }
    DisplayEvent e;
    if (driver->NextEvent(&e, wait)) QueueInput(e);
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
  unsigned key = msg->wParam;
  unsigned c = (static_cast<uint32_t>(msg->lParam) >> 16) & 0xFF;
  if (!c) {
    bool shift = (keyModifiers & ModShift) != 0;
    if (key == VK_RETURN || key == VK_ESCAPE || key == VK_TAB || key == VK_BACK ||
        key == VK_SPACE || (key >= '0' && key <= '9'))
      c = key;
    else if (key >= 'A' && key <= 'Z')
      c = shift ? key : key + 32;
  }
  if (!c) return FALSE;
  // The character comes next, before anything queued behind the key.
  return Push(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
              static_cast<WPARAM>(c), msg->lParam, true);
}

LRESULT DispatchMessage(const MSG* msg) {
  Window* w = Get(msg->hwnd);
  if (!w) return 0;
  if (msg->message == WM_PAINT) {
    DeliverPaint(w);
    return 0;
  }
  return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT SetTimer(HWND window, UINT id, UINT milliseconds, void*) {
  if (window && !Get(window)) return 0;
  Timer* slot = nullptr;
  for (Timer& t : timers)
    if (t.used && t.window == window && t.id == id && id) slot = &t;
  for (int i = 0; i < MaxTimers && !slot; ++i)
    if (!timers[i].used) {
      slot = &timers[i];
      slot->id = id ? id : 0x100 + i;
    }
  if (!slot) return 0;
  slot->used = true;
  slot->window = window;
  slot->period = milliseconds;
  slot->due = GetTickCount() + milliseconds;
  return slot->id;
}

BOOL KillTimer(HWND window, UINT id) {
  for (Timer& t : timers)
    if (t.used && t.window == window && t.id == id) {
      t.used = false;
      return TRUE;
    }
  return FALSE;
}

}  // namespace plat
