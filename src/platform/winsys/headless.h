// Scripted input and inspection for the headless driver, used by tests: input queued here is
// delivered by the driver in order; when a waiting loop finds nothing more to do, the idle
// hook may queue more (a script's next step); a message box left unanswered takes
// plat::MessageBoxAnswer (the answers of plat::ScriptMessageBoxAnswers, else its default).
#pragma once

#include "../window.h"
#include "display.h"

namespace winsys {

// Puts the window system on `driver` from now on (tests choose the headless driver this way).
void UseDriver(const DisplayDriver* driver);
// Destroys every window and forgets classes, queued messages, timers, fonts, device contexts,
// the script and the idle hook: each test starts from nothing. From then on the canvases count
// as read (HeadlessCanvasesRead).
void ResetWindowSystem();
// Whether anybody reads the headless driver's canvases. Until a test says so (here or by
// ResetWindowSystem) nobody does, as in the stub's own headless runs: the window system then
// paints nothing on that driver (no window becomes invalid, so no WM_PAINT is sent).
void HeadlessCanvasesRead(bool read);

// Raw input for the driver window of a top-level window (0: whichever window is active when
// the event arrives).
bool HeadlessQueueEvent(const DisplayEvent& event);
// Mouse input at a point of a window's client area (its pixels; a control's or a dialog's).
bool HeadlessMouse(plat::HWND window, EventKind kind, int x, int y);
// Press and release at the centre of a window's client area.
bool HeadlessClick(plat::HWND window);
// Press and release at a point of a top-level window's canvas (for its caption or frame).
bool HeadlessClickCanvas(plat::HWND topLevel, int x, int y);
// A key pressed and released in the active window; `text` is the character it types.
bool HeadlessKey(uint16_t key, uint8_t modifiers = 0, uint8_t text = 0);
// The window manager's close of a top-level window.
bool HeadlessClose(plat::HWND topLevel);
// Called whenever a loop would wait for input; returns true after queuing some.
void SetIdleHook(bool (*hook)(void* context), void* context);

// The canvas a window draws into: its top-level window's, frame and caption included.
Canvas WindowCanvas(plat::HWND window);
// Where a window lies in that canvas (its whole rectangle, border included).
Rect WindowRectInCanvas(plat::HWND window);

}  // namespace winsys
