// The window system's own state and the helpers its files share: the window and class tables,
// the geometry of a window inside its top-level canvas, painting, focus and the driver.
// Everything lives in fixed tables; a window handle is its table index + 1.
#pragma once

#include <stdint.h>

#include "../window.h"
#include "display.h"
#include "font.h"

namespace winsys {

constexpr int MaxWindows = 32;
constexpr int MaxClasses = 8;
constexpr int MaxExtraBytes = 16;     // window extra bytes a class may ask for
constexpr int WindowTextBytes = 1024;  // a message box's text is formatted into 1,024 bytes
constexpr int ClassNameBytes = 16;
constexpr int ButtonClass = 0;  // the class slots EnsureStarted fills first
constexpr int StaticClass = 1;

// Non-client metrics of a top-level window, in pixels.
constexpr int FrameWidth = 3;      // the modal frame on every side
constexpr int CaptionHeight = 18;  // the title bar, below the top frame
constexpr int CloseBoxWidth = 16;  // the close box at the right of the title bar
constexpr int CloseBoxHeight = 14;

// Hit-test codes carried by WM_NC* mouse messages in wParam.
enum : uint16_t { HTCLIENT = 1, HTCAPTION = 2, HTBORDER = 18, HTCLOSE = 20 };

struct WindowClass {
  char name[ClassNameBytes];  // empty = free slot
  plat::WNDPROC proc;
  uint16_t style;
  uint8_t extraBytes;
  plat::HCURSOR cursor;
  plat::HBRUSH background;  // COLOR_x + 1, or 0 for none
};

enum class Role : uint8_t { Plain, Dialog, MessageBox };

// The small, often used fields come first and the two buffers last, so that the code reaches
// every other field with a one-byte displacement.
struct Window {
  bool used;
  Role role;
  uint8_t classIndex;
  plat::HWND handle;  // its table index + 1
  plat::WNDPROC proc;
  plat::HWND parent;  // a child's parent; a top-level window's owner (0 for none)
  uint16_t id;
  uint32_t style;
  uint32_t serial;    // creation order: tab order, "most recent popup"
  plat::RECT rect;    // a child: in its parent's client pixels; a top-level window: screen
  bool invalid;       // part of the client area waits for WM_PAINT
  bool erase;         // ... and its background for WM_ERASEBKGND
  bool paintErase;    // what the last WM_PAINT taken off the queue must erase
  plat::RECT invalidRect;  // client pixels

  // Controls.
  bool pressed;       // a push button shown pushed in
  bool tracking;      // a push button holding the capture after a press
  plat::HICON icon;   // an icon static's icon

  // Top-level windows.
  bool frameInvalid;  // the caption and frame need drawing
  bool dirty;
  CursorShape cursorShown;  // what the driver shows over this window
  int driverWindow;
  Canvas canvas;
  Rect dirtyRect;     // canvas pixels drawn since the last Present
  plat::HWND focus;   // the control with the keyboard focus, or the window itself
  plat::HFONT font;   // a dialog's font, also used by its controls; 0 = the system font

  // Dialogs and message boxes.
  bool ended;
  int16_t defaultId;
  int result;
  unsigned boxType;   // a message box's MB_* flags
  plat::DLGPROC dialogProc;

  uint8_t extra[MaxExtraBytes];
  char text[WindowTextBytes];
};

extern Window windows[MaxWindows];
extern WindowClass classes[MaxClasses];

// Table access; nullptr for 0, a stale or an unknown handle.
Window* Get(plat::HWND window);
inline plat::HWND HandleOf(const Window* w) { return w->handle; }

// Registers BUTTON and STATIC once; called by every entry that may need them.
void EnsureStarted();
// The display's scale (DisplayDriver::scale) of the driver in use, which it chooses first;
// displayScale is the same once a driver is chosen, as it is before any window exists.
int DisplayScale();
extern uint8_t displayScale;
// The driver in use, chosen once at first use (OVSE_UI=x11|headless, else x11 when it opens).
const DisplayDriver* Driver();

// Creation and destruction. Top-level windows get their canvas and their driver window;
// creation sends WM_CREATE, and a window that answers -1 is destroyed again.
plat::HWND CreateWindowOfClass(int classIndex, Role role, const char* text, uint32_t style,
                               const plat::RECT& rect, plat::HWND parent, int id);
int FindClass(const char* name);  // -1 when not registered
void DestroyWindowTree(plat::HWND window);

// Geometry.
bool IsTopLevel(const Window* w);
bool IsChildOf(const Window& c, plat::HWND parent);  // a live child window of `parent`
Window* TopLevelOf(Window* w);
plat::POINT ClientOriginInCanvas(const Window* w);
void ClientSize(const Window* w, int* width, int* height);
// What the frame and caption of a top-level window of this style add to its client size.
void FrameSize(uint32_t style, int* width, int* height);
Rect ClientRectInCanvas(const Window* w);  // clipped to every ancestor's client area
bool IsShown(const Window* w);             // it and every ancestor have WS_VISIBLE
bool IsEnabledTree(const Window* w);       // it and every ancestor are enabled
Window* ChildAt(Window* top, int x, int y, uint16_t* hit);  // canvas pixels; hit = HT*

// Painting.
void Invalidate(Window* w, const plat::RECT* rect, bool erase);  // client pixels, 0 = all
Window* NextToPaint(plat::HWND filter);  // parents before children; nullptr when none
void DeliverPaint(Window* w);            // draws the frame if due, then sends WM_PAINT
void MarkDirty(Window* top, const Rect& r);
void FlushDisplay();                     // presents what was drawn, sets the cursor shape
void DrawNonClient(Window* top);

// Focus within a top-level window; buttons take the default look as the focus moves.
void SetFocusTo(Window* w);
Window* ActiveWindow();  // the most recent shown, enabled top-level window, or nullptr

// Queue internals used by the dialog manager and the drivers' input.
void RemoveMessagesFor(plat::HWND window);
void KillTimersOf(plat::HWND window);
void ClearQueue();
extern plat::HWND captureWindow;
extern uint8_t keyModifiers;  // Mod* state of the key message being handled
extern CursorShape cursorShape;

// Nobody can answer (the headless driver): what a waiting loop does instead of waiting for ever.
void ActForNobody();
bool RunIdleHook();
void ResetGdi();
void ResetHeadless();
// True on the headless driver while nobody reads its canvases: nothing needs painting.
bool CanvasesUnread();

// Dialog manager.
// Builds the dialog (hidden) with its controls; 0 when it cannot be had.
plat::HWND CreateDialogFromTemplate(const void* dialogTemplate, plat::HWND owner,
                                    plat::DLGPROC proc, Role role);
// Disables the owner, shows the dialog, runs until EndDialog, destroys it; its result.
int RunModalLoop(Window* dialog);
bool IsDialogMessage(Window* dialog, const plat::MSG* msg);
// The tab stop after (or before) `from` in creation order, wrapping round; `from` may be the
// dialog itself. nullptr when no control is a shown, enabled tab stop.
Window* NextTabStop(Window* dialog, Window* from, bool forward);
plat::LRESULT DialogWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                               plat::LPARAM lParam);
plat::HFONT CreateDialogFont(const char* face, int points);

// Controls.
plat::LRESULT ButtonProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                         plat::LPARAM lParam);
plat::LRESULT StaticProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                         plat::LPARAM lParam);
bool IsPushButton(const Window* w);
void ClickButton(Window* w);  // focus and WM_COMMAND, as a click on it does

// Drawing into a window's canvas, in the window's client pixels (clipped to its client area).
const BitmapFont* FontOf(plat::HFONT font);  // the system font for 0 or an unknown handle
const BitmapFont* WindowFont(const Window* w);  // its top-level window's dialog font
uint32_t PixelOf(plat::COLORREF color);         // 0x00BBGGRR to the canvas' 0x00RRGGBB
uint32_t SysPixel(int colorIndex);
void FillClient(Window* w, const plat::RECT& r, uint32_t pixel);
void FillCanvas(Window* top, const Rect& r, uint32_t pixel);  // canvas pixels
// One-pixel frames in system colours (COLOR_x): top and left edges, bottom and right edges.
void FrameClient(Window* w, const plat::RECT& r, int topLeft, int bottomRight);
void FrameCanvas(Window* top, const Rect& r, int topLeft, int bottomRight, const Rect& clip);
// Two frames, the second inside the first: outer top-left, outer bottom-right, inner ...
void RaisedCanvas(Window* top, const Rect& r, const uint8_t colors[4], const Rect& clip);
Rect ClientToCanvas(const Window* w, const plat::RECT& r);  // unclipped
Rect Intersect(Rect a, const Rect& b);
void Unite(Rect* into, const Rect& r);  // grows `into` to cover r
// The raised look of buttons and the close box.
constexpr uint8_t RaisedButton[4] = {plat::COLOR_BTNHIGHLIGHT, plat::COLOR_3DDKSHADOW,
                                     plat::COLOR_3DLIGHT, plat::COLOR_BTNSHADOW};
void TextClient(Window* w, const BitmapFont* font, int x, int y, const char* text, int bytes,
                uint32_t pixel, const plat::RECT* clip);
void DrawIconClient(Window* w, int x, int y, plat::HICON icon);

// Text layout shared by static controls, message boxes and the terminal: word-wrapped lines no
// wider than `width` (pixels of `font`; with no font, character cells); each line is reported as
// (start, bytes). Line feeds always break. Returns the count.
struct Line {
  int start;
  int bytes;
};
int WrapText(const BitmapFont* font, const char* text, int width, Line* lines, int maxLines);
// Text with "&" mnemonics: draws without the "&" and underlines the next character. Without
// `prefix` the text is drawn (and measured) as it stands.
void DrawMnemonicText(Window* w, const BitmapFont* font, int x, int y, const char* text,
                      int bytes, uint32_t pixel, const plat::RECT* clip, bool prefix = true);
int MnemonicTextWidth(const BitmapFont* font, const char* text, int bytes, bool prefix = true);
char MnemonicOf(const char* text);  // the upper-cased character after "&", 0 if none
// Copies the text without its "&" markers (as it is without `prefix`) into `out` (room for
// WindowTextBytes); *underline is the mnemonic's byte offset in it, or -1. Returns the bytes.
int StripMnemonic(const char* text, int bytes, char* out, int* underline, bool prefix);

}  // namespace winsys
