// The message queue, windows and classes of the window system, on the headless driver.
#include <chrono>
#include <vector>

#include "winsys_support.h"

namespace winsys_test {
namespace {

// Checks the window system underneath the dialogs: the order messages come out of the queue,
// timers, painting, the routing of keys and mouse, window data and the calls to the display
// driver. The Queue fixture makes a captioned window with one child, both of a class whose
// procedure logs what it receives, and drains their first paints so that a test starts from a
// quiet queue. Most tests then cause something and take messages out one at a time to compare
// them. Some effects, such as presenting and cursor changes, happen only when PeekMessage finds
// nothing, so a call that returns FALSE can be a needed step.
struct Received {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Received> received;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Cursor and erase messages are kept out of the log. The others are logged before the default
  // handling, so messages which that handling sends come after the one that caused them.
  if (message != WM_SETCURSOR && message != WM_ERASEBKGND)
    received.push_back({window, message, wParam, lParam});
  return DefWindowProc(window, message, wParam, lParam);
}

class Queue : public WinsysTest {
 protected:
  // The class must exist before the windows. They name it in other cases than it was registered
  // in, which works because class names ignore case.
  void SetUp() override {
    WinsysTest::SetUp();
    received.clear();
    WNDCLASS wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = 4;
    wc.lpszClassName = "Recorder";
    ASSERT_TRUE(RegisterClass(&wc));
    top = CreateWindow("recorder", "top", WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME, 10,
                       10, 200, 120, 0, 0, 0, nullptr);
    child = CreateWindow("RECORDER", "child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top, 7, 0,
                         nullptr);
    ASSERT_NE(top, 0);
    ASSERT_NE(child, 0);
    // New visible windows are invalid; without this their paints would turn up among the messages
    // a test counts.
    DrainPaints();
    received.clear();
  }
  // Filters on WM_PAINT, so posted messages and timers stay in the queue for the test to see.
  void DrainPaints() {
    MSG msg;
    while (PeekMessage(&msg, 0, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessage(&msg);
  }
  HWND top = 0, child = 0;
};

TEST_F(Queue, PostedBeforePaintBeforeTimer) {
  // Everything is set up in the reverse of the expected order: the invalidation and the timer, due
  // at once, come first, yet the posted messages must overtake both.
  InvalidateRect(child, nullptr, FALSE);
  ASSERT_NE(SetTimer(top, 9, 0, nullptr), 0u);
  PostMessage(top, WM_USER + 7, 1, 2);
  PostMessage(child, WM_USER + 8, 3, 4);
  MSG msg;
  std::vector<std::pair<HWND, UINT>> order;
  // Reads at most four messages, because a timer with no delay could become due again and keep the
  // loop busy. It is killed before the queue is checked for being empty.
  for (int i = 0; i < 4 && PeekMessage(&msg, 0, 0, 0, PM_REMOVE); ++i)
    order.push_back({msg.hwnd, msg.message});
  std::vector<std::pair<HWND, UINT>> expected = {
      {top, WM_USER + 7}, {child, WM_USER + 8}, {child, WM_PAINT}, {top, WM_TIMER}};
  EXPECT_EQ(order, expected);
  KillTimer(top, 9);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(Queue, PaintOnlyForInvalidShownWindowsOncePerInvalidation) {
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "nothing is invalid after the drain";
  InvalidateRect(child, nullptr, FALSE);
  // Looking with PM_NOREMOVE does not validate the window, so the same paint must still be there
  // for the next call.
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "PM_NOREMOVE left it";
  EXPECT_EQ(msg.hwnd, child);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "taking WM_PAINT validates";
  InvalidateRect(child, nullptr, FALSE);
  InvalidateRect(child, nullptr, FALSE);
  EXPECT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "two invalidations, one paint";
  // A hidden window waits with its paint until it is shown.
  ShowWindow(child, SW_HIDE);
  DrainPaints();
  // The window is invalidated while hidden. The mark is kept but gives no message until the window
  // is shown.
  InvalidateRect(child, nullptr, FALSE);
  EXPECT_FALSE(PeekMessage(&msg, child, 0, 0, PM_REMOVE));
  ShowWindow(child, SW_SHOW);
  EXPECT_TRUE(PeekMessage(&msg, child, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(Queue, ParentPaintsBeforeItsChild) {
  InvalidateRect(top, nullptr, TRUE);  // children repaint what their parent repaints
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, top);
  // The child became invalid together with its parent; its own paint must come second, so that the
  // parent does not draw over it.
  DispatchMessage(&msg);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, child);
}

// In the stub's own headless runs nobody reads a canvas: no window becomes invalid, so
// neither UpdateWindow nor the queue paints. Any other driver (here a copy of the headless
// one, as a test's person driver is) paints as always, and so does the headless driver once
// its canvases are read.
TEST_F(Queue, NothingIsPaintedOnTheHeadlessDriverWhileNobodyReadsItsCanvases) {
  // Counts the paints since the last call and empties the log, so that each of the three rounds
  // below is counted by itself.
  auto paints = [] {
    int n = 0;
    for (const Received& r : received) n += r.message == WM_PAINT;
    received.clear();
    return n;
  };
  // UpdateWindow paints the child at once and the drain delivers what is left in the queue, so
  // both ways of painting are covered. When painting is on this makes two: one for each window.
  auto invalidateAndPaint = [&] {
    InvalidateRect(top, nullptr, TRUE);
    UpdateWindow(child);
    DrainPaints();
  };
  winsys::HeadlessCanvasesRead(false);
  invalidateAndPaint();
  EXPECT_EQ(paints(), 0);

  // The copy has the same functions but is a different object, which is enough to make it another
  // driver. It is a local, so the headless driver is selected again before the test returns.
  winsys::DisplayDriver copy = *winsys::HeadlessDriver();
  winsys::UseDriver(&copy);
  invalidateAndPaint();
  EXPECT_EQ(paints(), 2) << "the window and its child";

  winsys::UseDriver(winsys::HeadlessDriver());
  winsys::HeadlessCanvasesRead(true);
  invalidateAndPaint();
  EXPECT_EQ(paints(), 2);
}

TEST_F(Queue, OneShotTimerFiredByPolling) {
  UINT id = SetTimer(top, 69, 10, nullptr);
  ASSERT_EQ(id, 69u);
  MSG msg;
  bool fired = false;
  // A time limit makes a timer that never fires fail the test instead of hanging it.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fired && std::chrono::steady_clock::now() < giveUp)
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
      EXPECT_EQ(msg.hwnd, top);
      EXPECT_EQ(msg.wParam, 69);
      fired = true;
      // Timers repeat until they are killed. Killing it at the first message makes it fire once,
      // and a second firing would fail here.
      EXPECT_TRUE(KillTimer(top, 69));
    }
  EXPECT_TRUE(fired);
  EXPECT_FALSE(KillTimer(top, 69)) << "already killed";
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(Queue, TimerTableRunsOut) {
  // Takes all eight timers there are. A ninth is refused with 0, while setting id 3 again reuses
  // its own entry; killing 1 frees the place that 9 then gets.
  for (UINT id = 1; id <= 8; ++id) EXPECT_EQ(SetTimer(top, id, 1000, nullptr), id);
  EXPECT_EQ(SetTimer(top, 9, 1000, nullptr), 0u) << "no timer left";
  EXPECT_EQ(SetTimer(top, 3, 500, nullptr), 3u) << "resetting one takes no new slot";
  KillTimer(top, 1);
  EXPECT_EQ(SetTimer(top, 9, 1000, nullptr), 9u);
  DestroyWindow(top);  // a destroyed window's timers go with it
  // The table was full again before the window was destroyed, so this works only if its timers
  // were freed. With no window and no id, the system picks an id, which must not be 0.
  EXPECT_EQ(SetTimer(0, 0, 1000, nullptr) != 0, true);
}

int depth, deepest;
// Sends itself the same message until it is three calls deep, raising wParam by one each time. The
// innermost call starts from 100 and each level adds its own wParam on the way out: 103, 105, then
// 106.
LRESULT ReentrantProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_USER + 1) return DefWindowProc(window, message, wParam, lParam);
  ++depth;
  if (depth > deepest) deepest = depth;
  LRESULT inner = depth < 3 ? SendMessage(window, WM_USER + 1, wParam + 1, 0) : 100;
  --depth;
  return inner + static_cast<LRESULT>(wParam);
}

TEST_F(Queue, SendMessageCallsTheProcedureAtOnceAndReenters) {
  WNDCLASS wc = {};
  wc.lpfnWndProc = ReentrantProc;
  wc.lpszClassName = "Reentrant";
  ASSERT_TRUE(RegisterClass(&wc));
  HWND w = CreateWindow("Reentrant", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  PostMessage(w, WM_USER + 1, 50, 0);  // queued; must not run before the sent one
  depth = deepest = 0;
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 1, 0), 100 + 3 + 2 + 1);
  EXPECT_EQ(deepest, 3);
  MSG msg;
  // The posted message is still waiting with its wParam of 50: sending bypassed the queue and did
  // not run it.
  ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 50);
  EXPECT_EQ(SendMessage(0, WM_USER, 0, 0), 0) << "no window, no call";
}

// WM_QUIT keeps its place among the posted messages: the one before it is pumped, GetMessage then
// returns 0, and the one after it stays for whoever reads next.
TEST_F(Queue, QuitStopsAPumpAndLeavesWhatFollows) {
  PostMessage(top, WM_USER + 1, 0, 0);
  PostQuitMessage(3);
  PostMessage(top, WM_USER + 2, 0, 0);
  MSG msg;
  int pumped = 0;
  while (GetMessage(&msg, 0, 0, 0)) {
    DispatchMessage(&msg);
    ++pumped;
  }
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3);
  EXPECT_EQ(pumped, 1);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
}

TEST_F(Queue, QueueHoldsSixtyFour) {
  int posted = 0;
  while (posted < 100 && PostMessage(top, WM_USER, static_cast<WPARAM>(posted), 0)) ++posted;
  EXPECT_EQ(posted, 64);
  MSG msg;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, i) << "first in, first out";
  }
}

TEST_F(Queue, KeysGoToTheFocusWithTheirBitsAndTranslateToCharacters) {
  SetFocus(child);
  // One call gives both the press and the release, so a key-up is already waiting when the
  // key-down is read.
  winsys::HeadlessKey('A', 0, 'a');
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(msg.hwnd, child);
  EXPECT_EQ(msg.wParam, 'A');
  // Shifting by 30 leaves the two top bits, previous state and transition: 0 for a fresh press, 3
  // for a release. The cast to unsigned keeps the sign bit from being copied down.
  EXPECT_EQ(static_cast<uint32_t>(msg.lParam) >> 30, 0u) << "down: not previously down, pressed";
  EXPECT_EQ(msg.lParam & 0xFFFF, 1) << "repeat count";
  // Translating queues the character ahead of the waiting key-up. The key-down is copied next,
  // because msg is overwritten before its lParam is compared.
  EXPECT_TRUE(TranslateMessage(&msg));
  MSG keyDown = msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR)) << "the character comes before the key-up";
  EXPECT_EQ(msg.wParam, 'a');
  EXPECT_EQ(msg.lParam, keyDown.lParam) << "bit 31 (transition) clear, as on the key-down";
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(static_cast<uint32_t>(msg.lParam) >> 30, 3u) << "up: previously down, released";
  EXPECT_FALSE(TranslateMessage(&msg));

  // With Alt held the key and its character arrive as the system variants, which is how menus and
  // mnemonics tell them from typed text.
  winsys::HeadlessKey('X', winsys::ModAlt, 'x');
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSKEYDOWN));
  EXPECT_NE(msg.lParam & (1 << 29), 0) << "context bit: Alt held";
  TranslateMessage(&msg);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSCHAR));
}

// Feeds raw presses at canvas points and checks which window gets them. Over the caption or frame
// the message carries the hit code and a screen point, elsewhere the point in the receiver's
// client area.
TEST_F(Queue, MouseGoesToTheWindowUnderThePointer) {
  RECT r;
  GetWindowRect(top, &r);
  struct Case {
    const char* what;
    int x, y;  // canvas pixels
    HWND window;
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {"child", 3 + 5 + 10, 3 + 18 + 5 + 4, child, WM_LBUTTONDOWN, MK_LBUTTON},
      {"client", 150, 80, top, WM_LBUTTONDOWN, MK_LBUTTON},
      {"caption", 40, 10, top, WM_NCLBUTTONDOWN, 2 /* HTCAPTION */},
      {"frame", 1, 60, top, WM_NCLBUTTONDOWN, 18 /* HTBORDER */},
  };
  for (const Case& c : cases) {
    winsys::HeadlessQueueEvent(winsys::DisplayEvent{winsys::EventKind::ButtonDown,
                                                    0 + 1, c.x, c.y, 0, 0, 0});
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << c.what;
    EXPECT_EQ(msg.hwnd, c.window) << c.what;
    EXPECT_EQ(msg.message, c.message) << c.what;
    EXPECT_EQ(msg.wParam, c.wParam) << c.what;
    if (c.message == WM_NCLBUTTONDOWN) {
      EXPECT_EQ(msg.lParam, MAKELONG(r.left + c.x, r.top + c.y)) << c.what << ": screen point";
    } else {
      RECT wr;
      GetWindowRect(c.window, &wr);
      // Turns the canvas point into a screen point and then takes off the window's origin; the top
      // window also loses its 3-pixel frame and 18-pixel caption. For the child case x is 10 + 18
      // - 18 = 10 and y is 10 + 30 - 36 = 4.
      int cx = r.left + c.x - wr.left - (c.window == top ? 3 : 0);
      int cy = r.top + c.y - wr.top - (c.window == top ? 21 : 0);
      EXPECT_EQ(msg.lParam, MAKELONG(cx, cy)) << c.what << ": client point";
    }
    // Releases the button and empties the queue, so that the next case starts with no button held
    // and no message left over.
    winsys::HeadlessQueueEvent(winsys::DisplayEvent{winsys::EventKind::ButtonUp, 1, c.x, c.y,
                                                    0, 0, 0});
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }
  }
  // A disabled child passes the click to its parent.
  EnableWindow(child, FALSE);
  winsys::HeadlessMouse(child, winsys::EventKind::ButtonDown, 2, 2);
  MSG msg;
  // Disabling the child may have caused paints; they are skipped, and the loop stops with the
  // first other message in msg.
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE) && msg.message == WM_PAINT) {
  }
  EXPECT_EQ(msg.hwnd, top);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_LBUTTONDOWN));
}

TEST_F(Queue, ClassesWindowsAndWords) {
  WNDCLASS wc = {};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "recorder";
  EXPECT_FALSE(RegisterClass(&wc)) << "names match without regard to case";
  wc.lpszClassName = "TooMuchExtra";
  // The extra bytes of a class are limited: 4 were accepted in SetUp, 64 are refused.
  wc.cbWndExtra = 64;
  EXPECT_FALSE(RegisterClass(&wc));
  EXPECT_EQ(CreateWindow("Nobody", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr), 0);

  EXPECT_EQ(GetWindowWord(child, 0), 0);
  // Setting a word returns the one it replaces, and extra bytes start as 0, so both first writes
  // give 0.
  EXPECT_EQ(SetWindowWord(child, 0, 0x1234), 0);
  EXPECT_EQ(SetWindowWord(child, 2, 0xBEEF), 0);
  EXPECT_EQ(GetWindowWord(child, 0), 0x1234);
  EXPECT_EQ(GetWindowWord(child, 2), 0xBEEF);
  // A word at offset 3 would need bytes 3 and 4, but the last one is 3. The write is refused, and
  // the word at offset 2 must be unchanged.
  EXPECT_EQ(SetWindowWord(child, 3, 1), 0) << "beyond the 4 extra bytes";
  EXPECT_EQ(GetWindowWord(child, 2), 0xBEEF);

  EXPECT_EQ(GetDlgItem(top, 7), child);
  EXPECT_EQ(GetDlgItem(top, 8), 0);
  EXPECT_EQ(GetParent(child), top);
  SetDlgItemText(top, 7, "new text");
  char text[32];
  EXPECT_EQ(GetWindowText(child, text, sizeof text), 8);
  EXPECT_STREQ(text, "new text");
  EXPECT_EQ(GetTopWindow(0), top);
  EXPECT_EQ(GetTopWindow(top), child);

  RECT r;
  GetClientRect(top, &r);
  EXPECT_EQ(r.left, 0);
  // The client area loses 3 pixels of frame on each side and the 18 of the caption: 200 by 120
  // becomes 194 by 96.
  EXPECT_EQ(r.right, 200 - 6);
  EXPECT_EQ(r.bottom, 120 - 6 - 18);
  GetWindowRect(child, &r);
  // A child's position counts from the client area of its parent, so on the screen it is at 10 + 3
  // + 5 = 18 across and 10 + 3 + 18 + 5 = 36 down.
  EXPECT_EQ(r.left, 10 + 3 + 5);
  EXPECT_EQ(r.top, 10 + 3 + 18 + 5);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);

  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(child)) << "children go with their parent";
  EXPECT_EQ(GetDlgItem(top, 7), 0);
}

// A headless driver that records what the window system asks it to show.
std::vector<std::pair<int, winsys::CursorShape>> cursorCalls;
// Numbers of the windows presented, in order. The driver functions below capture nothing, so they
// can record only into file-level variables.
std::vector<int> presents;
// Lives at file level because the test ends with this driver still selected; a local would be gone
// while the fixture is being taken down.
winsys::DisplayDriver recording;

TEST_F(Queue, TheDriverShowsTheLastCursorAndWhatWasDrawn) {
  recording = *winsys::HeadlessDriver();
  recording.SetCursor = [](int window, winsys::CursorShape shape) {
    cursorCalls.push_back({window, shape});
  };
  recording.Present = [](int window, const winsys::Canvas&, const winsys::Rect& dirty) {
    // An empty area must not be presented at all, so each call has to bring some width.
    EXPECT_LT(dirty.left, dirty.right);
    presents.push_back(window);
  };
  winsys::UseDriver(&recording);
  cursorCalls.clear();
  presents.clear();
  MSG msg;
  InvalidateRect(child, nullptr, TRUE);  // its class has no background: nothing is drawn
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_TRUE(presents.empty());
  SetWindowText(top, "renamed");  // the caption is drawn again
  // This call finds nothing to return, and it is what makes the window system present the new
  // caption.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(presents, std::vector<int>{1}) << "what was drawn is presented once the queue is idle";

  SetCursor(LoadCursor(0, IDC_WAIT));
  // The cursor too goes to the driver only once the queue is found empty; before this call
  // cursorCalls would still have no entry.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  ASSERT_EQ(cursorCalls.size(), 1u);
  EXPECT_EQ(cursorCalls[0].second, winsys::CursorShape::Wait);

  // A move puts the class cursor back (WM_SETCURSOR); the hourglass set right after it
  // reaches the driver as no change at all.
  winsys::HeadlessMouse(child, winsys::EventKind::MouseMove, 3, 3);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_MOUSEMOVE));
  SetCursor(LoadCursor(0, IDC_WAIT));
  // The move had put the arrow back and SetCursor replaced it before the queue was idle. The
  // driver already shows the hourglass, so it is not called.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(cursorCalls.size(), 1u) << "no flicker to the arrow and back";

  // Without the hourglass set again, the move leaves the class cursor, the arrow.
  winsys::HeadlessMouse(child, winsys::EventKind::MouseMove, 4, 4);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  ASSERT_EQ(cursorCalls.size(), 2u);
  EXPECT_EQ(cursorCalls[1].second, winsys::CursorShape::Arrow);

  // A window made while the hourglass is up gets it too.
  SetCursor(LoadCursor(0, IDC_WAIT));
  HWND later = CreateWindow("Recorder", "later", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, 0, 0, 0,
                            nullptr);
  ASSERT_NE(later, 0);
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  int waits = 0;
  // Window 2 is the one made last. The earlier hourglass calls were for window 1, so counting by
  // window shows that the new one was told exactly once.
  for (auto& [window, shape] : cursorCalls) waits += shape == winsys::CursorShape::Wait && window == 2;
  EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace winsys_test
