// The headless driver: a screen of 1,024 x 768 pixels that nobody looks at. Each top-level
// window's canvas is its framebuffer; input comes only from the script (headless.h), and
// since no person can answer, waiting loops run the idle hook or answer for nobody.
#include "headless.h"
#include "winsys.h"

namespace winsys {

using namespace plat;

namespace {
constexpr int MaxDriverWindows = 16;
constexpr int ScriptSize = 64;

// Which window ids are taken. Where a window lies and whether it is shown matter to nobody
// here: the window system keeps both itself.
bool idTaken[MaxDriverWindows];

// Only tests write the script, so in the stub link-time optimisation would take it for
// constant zeros and keep 1,280 of them in the image; in .bss it costs nothing there.
DisplayEvent script[ScriptSize] __attribute__((section(".bss.headless_script")));
int scriptHead, scriptCount;
bool (*idleHook)(void*);
void* idleContext;

// Whether anybody reads the canvases: only tests do (WindowCanvas), from their reset of the
// window system on. In the stub's own headless runs nobody does, so nothing is painted: the
// meter alone repainted its caption twice for every 64 KiB of output, 7 % of a job's CPU.
bool canvasesRead;

bool CanAsk() { return false; }
void ScreenSize(int* width, int* height) {
  *width = 1024;
  *height = 768;
}
int Create(const char*, int, int, int, int) {
  for (int i = 0; i < MaxDriverWindows; ++i)
    if (!idTaken[i]) {
      idTaken[i] = true;
      return i + 1;
    }
  return 0;
}
void Destroy(int window) {
  if (window > 0 && window <= MaxDriverWindows) idTaken[window - 1] = false;
}
void SetTitle(int, const char*) {}
void Move(int, int, int) {}
void Show(int, bool) {}
void Present(int, const Canvas&, const Rect&) {}  // the canvas is the framebuffer
void SetCursorShape(int, CursorShape) {}
bool NextEvent(DisplayEvent* event, int timeoutMs) {
  if (scriptCount) {
    *event = script[scriptHead];
    scriptHead = (scriptHead + 1) % ScriptSize;
    --scriptCount;
    return true;
  }
  // Only a timer can be waited for: nothing else will ever arrive.
  if (timeoutMs > 0) YieldProcessor(static_cast<unsigned>(timeoutMs));
  return false;
}

// Filled member by member, as the x11 driver's table is: a table of addresses initialised in
// the image would cost it a relocation for each.
DisplayDriver headless;

Window* Top(HWND window) { return TopLevelOf(Get(window)); }
}  // namespace

const DisplayDriver* HeadlessDriver() {
  headless.name = "headless";
  headless.scale = 1;
  headless.CanAsk = CanAsk;
  headless.ScreenSize = ScreenSize;
  headless.CreateWindow = Create;
  headless.DestroyWindow = Destroy;
  headless.SetTitle = SetTitle;
  headless.Move = Move;
  headless.Show = Show;
  headless.Present = Present;
  headless.SetCursor = SetCursorShape;
  headless.NextEvent = NextEvent;
  return &headless;
}

bool RunIdleHook() { return idleHook && idleHook(idleContext); }

// The terminal display is this table with its own drawing put in (its Present reads the
// windows): only the headless driver itself paints for nobody.
bool CanvasesUnread() { return Driver() == &headless && headless.Present == Present && !canvasesRead; }

void ResetHeadless() {
  scriptHead = scriptCount = 0;
  idleHook = nullptr;
  idleContext = nullptr;
  canvasesRead = true;
}

void HeadlessCanvasesRead(bool read) { canvasesRead = read; }

bool HeadlessQueueEvent(const DisplayEvent& event) {
  if (scriptCount == ScriptSize) return false;
  script[(scriptHead + scriptCount++) % ScriptSize] = event;
  return true;
}

bool HeadlessMouse(HWND window, EventKind kind, int x, int y) {
  Window* w = Get(window);
  Window* top = Top(window);
  if (!w || !top) return false;
  POINT o = ClientOriginInCanvas(w);
  return HeadlessQueueEvent(DisplayEvent{kind, top->driverWindow, o.x + x, o.y + y, 0, 0, 0});
}

bool HeadlessClick(HWND window) {
  Window* w = Get(window);
  if (!w) return false;
  int cx, cy;
  ClientSize(w, &cx, &cy);
  return HeadlessMouse(window, EventKind::ButtonDown, cx / 2, cy / 2) &&
         HeadlessMouse(window, EventKind::ButtonUp, cx / 2, cy / 2);
}

bool HeadlessClickCanvas(HWND topLevel, int x, int y) {
  Window* top = Top(topLevel);
  if (!top) return false;
  return HeadlessQueueEvent(DisplayEvent{EventKind::ButtonDown, top->driverWindow, x, y, 0, 0, 0}) &&
         HeadlessQueueEvent(DisplayEvent{EventKind::ButtonUp, top->driverWindow, x, y, 0, 0, 0});
}

bool HeadlessKey(uint16_t key, uint8_t modifiers, uint8_t text) {
  return HeadlessQueueEvent(DisplayEvent{EventKind::KeyDown, 0, 0, 0, key, text, modifiers}) &&
         HeadlessQueueEvent(DisplayEvent{EventKind::KeyUp, 0, 0, 0, key, 0, modifiers});
}

bool HeadlessClose(HWND topLevel) {
  Window* top = Top(topLevel);
  return top && HeadlessQueueEvent(DisplayEvent{EventKind::Close, top->driverWindow, 0, 0, 0, 0, 0});
}

void SetIdleHook(bool (*hook)(void*), void* context) {
  idleHook = hook;
  idleContext = context;
}

Canvas WindowCanvas(HWND window) {
  Window* top = Top(window);
  return top ? top->canvas : Canvas{nullptr, 0, 0, 0};
}

Rect WindowRectInCanvas(HWND window) {
  Window* w = Get(window);
  if (!w) return Rect{0, 0, 0, 0};
  if (IsTopLevel(w)) return Rect{0, 0, w->canvas.width, w->canvas.height};
  POINT o = ClientOriginInCanvas(Get(w->parent));
  return Rect{o.x + w->rect.left, o.y + w->rect.top, o.x + w->rect.right, o.y + w->rect.bottom};
}

}  // namespace winsys
