// Windows, classes, messages, timers, drawing and cursors: each service is the system's own
// call, with texts turned into UTF-16 and handles into the system's pointers. The program's
// window procedures take the program's types, so each class's procedure is reached through
// one procedure of the system's kind that looks it up by the window's class.
#include "win32.h"
#include "win32_private.h"

namespace plat {

namespace {

constexpr unsigned ClassSlots = 4;
constexpr int TextChars = 1024;  // the longest text a window of the program shows

struct ClassProc {
  ATOM atom;
  WNDPROC proc;
};
ClassProc classProcs[ClassSlots];

::LRESULT CALLBACK ClassProcedure(::HWND window, UINT message, ::WPARAM wParam, ::LPARAM lParam) {
  ATOM atom = static_cast<ATOM>(::GetClassWord(window, GCW_ATOM));
  for (const ClassProc& c : classProcs)
    if (c.atom == atom && c.proc) return c.proc(Own(window), message, wParam, lParam);
  return ::DefWindowProcW(window, message, wParam, lParam);
}

::RECT* Sys(RECT* rect) { return reinterpret_cast<::RECT*>(rect); }
const ::RECT* Sys(const RECT* rect) { return reinterpret_cast<const ::RECT*>(rect); }
::MSG* Sys(MSG* msg) { return reinterpret_cast<::MSG*>(msg); }
const ::MSG* Sys(const MSG* msg) { return reinterpret_cast<const ::MSG*>(msg); }
HDC__* Dc(HDC dc) { return plat::Sys<HDC__*>(dc); }

static_assert(sizeof(RECT) == sizeof(::RECT), "RECT is the system's layout");
static_assert(sizeof(MSG) == sizeof(::MSG) && offsetof(MSG, time) == offsetof(::MSG, time) &&
                  offsetof(MSG, pt) == offsetof(::MSG, pt),
              "MSG is the system's layout");

}  // namespace

::HWND keyboardDialog;

BOOL RegisterClass(const WNDCLASS* windowClass) {
  unsigned slot = 0;
  while (slot < ClassSlots && classProcs[slot].atom) ++slot;
  if (slot == ClassSlots) return FALSE;
  wchar_t name[64];
  ToWide(windowClass->lpszClassName, -1, name, 64);
  WNDCLASSW w = {};
  w.style = windowClass->style;
  w.lpfnWndProc = ClassProcedure;
  w.cbClsExtra = windowClass->cbClsExtra;
  w.cbWndExtra = windowClass->cbWndExtra;
  w.hInstance = Module();
  w.hIcon = Sys<HICON__*>(windowClass->hIcon);
  w.hCursor = Sys<HICON__*>(windowClass->hCursor);
  w.hbrBackground = Sys<HBRUSH__*>(windowClass->hbrBackground);
  w.lpszClassName = name;
  classProcs[slot].proc = windowClass->lpfnWndProc;  // before any window of it can exist
  classProcs[slot].atom = ::RegisterClassW(&w);
  return classProcs[slot].atom != 0;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(Win(window), message, wParam, lParam);
}
HWND GetParent(HWND window) { return Own(::GetParent(Win(window))); }
HWND GetDlgItem(HWND dialog, int id) { return Own(::GetDlgItem(Win(dialog), id)); }

void SetWindowText(HWND window, const char* text) {
  wchar_t wide[TextChars];
  ToWide(text, -1, wide, TextChars);
  ::SetWindowTextW(Win(window), wide);
}

void SetDlgItemText(HWND dialog, int id, const char* text) { SetWindowText(GetDlgItem(dialog, id), text); }

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendDlgItemMessageW(Win(dialog), id, message, wParam, lParam);
}
BOOL EnableWindow(HWND window, BOOL enable) {
  ::HWND w = Win(window);
  BOOL wasDisabled = ::EnableWindow(w, enable);
  // Disabling the focused button ("&Setup" while the job runs) leaves the focus nowhere, and
  // keys then reach the active dialog only as system keys: Enter, Tab and Escape do nothing.
  // A control enabled again takes the focus back in that case (the program enables only
  // controls of the running dialog).
  if (enable && !::GetFocus() && keyboardDialog && ::GetActiveWindow() == keyboardDialog)
    ::SendMessageW(keyboardDialog, WM_NEXTDLGCTL, reinterpret_cast<::WPARAM>(w), TRUE);
  return wasDisabled;
}
BOOL ShowWindow(HWND window, int command) { return ::ShowWindow(Win(window), command); }
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(Win(window), Win(insertAfter), x, y, cx, cy, flags);
}
void GetWindowRect(HWND window, RECT* rect) { ::GetWindowRect(Win(window), Sys(rect)); }
void GetClientRect(HWND window, RECT* rect) { ::GetClientRect(Win(window), Sys(rect)); }
int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }
HWND GetLastActivePopup(HWND owner) { return Own(::GetLastActivePopup(Win(owner))); }
HWND GetTopWindow(HWND window) { return Own(::GetTopWindow(Win(window))); }
void InvalidateRect(HWND window, const RECT* rect, BOOL erase) { ::InvalidateRect(Win(window), Sys(rect), erase); }
void UpdateWindow(HWND window) { ::UpdateWindow(Win(window)); }
uint16_t GetWindowWord(HWND window, int offset) { return ::GetWindowWord(Win(window), offset); }
uint16_t SetWindowWord(HWND window, int offset, uint16_t value) {
  return ::SetWindowWord(Win(window), offset, value);
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(Win(window), message, wParam, lParam);
}
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(Win(window), message, wParam, lParam);
}
BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT flags) {
  return ::PeekMessageW(Sys(msg), Win(window), first, last, flags);
}

namespace {
// A message for the running dialog or one of its controls (all of them its children): the
// dialog manager translates and dispatches it itself.
bool IsForKeyboardDialog(const ::MSG* msg) {
  return keyboardDialog && msg->hwnd &&
         (msg->hwnd == keyboardDialog || ::GetParent(msg->hwnd) == keyboardDialog);
}
}  // namespace

BOOL IsDialogMessage(HWND dialog, const MSG* msg) {
  return ::IsDialogMessageW(Win(dialog), const_cast<::MSG*>(Sys(msg)));
}

BOOL TranslateMessage(const MSG* msg) {
  return IsForKeyboardDialog(Sys(msg)) ? FALSE : ::TranslateMessage(Sys(msg));
}
LRESULT DispatchMessage(const MSG* msg) {
  if (IsForKeyboardDialog(Sys(msg)) && ::IsDialogMessageW(keyboardDialog, const_cast<::MSG*>(Sys(msg))))
    return 0;
  return ::DispatchMessageW(Sys(msg));
}
UINT SetTimer(HWND window, UINT id, UINT milliseconds, void*) {
  return static_cast<UINT>(::SetTimer(Win(window), id, milliseconds, nullptr));
}
BOOL KillTimer(HWND window, UINT id) { return ::KillTimer(Win(window), id); }

// ---- Drawing -----------------------------------------------------------------------------

// The program's record is the head of the system's, field for field: copied as bytes.
constexpr size_t PaintHeadBytes = offsetof(PAINTSTRUCT, rcPaint) + sizeof(RECT);
static_assert(offsetof(PAINTSTRUCT, hdc) == offsetof(::PAINTSTRUCT, hdc) &&
                  offsetof(PAINTSTRUCT, fErase) == offsetof(::PAINTSTRUCT, fErase) &&
                  offsetof(PAINTSTRUCT, rcPaint) == offsetof(::PAINTSTRUCT, rcPaint) &&
                  offsetof(::PAINTSTRUCT, fRestore) == PaintHeadBytes,
              "PAINTSTRUCT is the head of the system's");
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  ::PAINTSTRUCT ps;
  ::BeginPaint(Win(window), &ps);
  memcpy(paint, &ps, PaintHeadBytes);
  // EndPaint needs the system's own record back: it is rebuilt there from these fields.
  return paint->hdc;
}
void EndPaint(HWND window, const PAINTSTRUCT* paint) {
  ::PAINTSTRUCT ps = {};
  memcpy(&ps, paint, PaintHeadBytes);
  ::EndPaint(Win(window), &ps);
}
HDC GetDC(HWND window) { return Own(::GetDC(Win(window))); }
int ReleaseDC(HWND window, HDC dc) { return ::ReleaseDC(Win(window), Dc(dc)); }

HDC CreateDC(const char* driver, const char*, const char*, const void*) {
  wchar_t wide[32];
  ToWide(driver, -1, wide, 32);
  return Own(::CreateDCW(wide, nullptr, nullptr, nullptr));
}
BOOL DeleteDC(HDC dc) { return ::DeleteDC(Dc(dc)); }
int GetDeviceCaps(HDC dc, int index) { return ::GetDeviceCaps(Dc(dc), index); }

UINT GetDpiForWindow(HWND window) {
  HDC__* dc = ::GetDC(Win(window));
  UINT dpi = static_cast<UINT>(::GetDeviceCaps(dc, LOGPIXELSY));
  ::ReleaseDC(Win(window), dc);
  return dpi;
}

// The five sizes widen from 16 to 32 bits; the eight byte fields behind them are in the same
// order in both records.
static_assert(offsetof(LOGFONT, lfWeight) == 4 * sizeof(int16_t) &&
                  offsetof(LOGFONT, lfPitchAndFamily) - offsetof(LOGFONT, lfItalic) == 7 &&
                  offsetof(LOGFONTW, lfWeight) == 4 * sizeof(LONG) &&
                  offsetof(LOGFONTW, lfPitchAndFamily) - offsetof(LOGFONTW, lfItalic) == 7,
              "LOGFONT's fields in the system's order");
HFONT CreateFontIndirect(const LOGFONT* font) {
  LOGFONTW w;
  const int16_t* sizes = &font->lfHeight;
  LONG* wide = &w.lfHeight;
  for (unsigned i = 0; i < 5; ++i) wide[i] = sizes[i];
  memcpy(&w.lfItalic, &font->lfItalic, 8);
  ToWide(font->lfFaceName, -1, w.lfFaceName, LF_FACESIZE);
  return Own(::CreateFontIndirectW(&w));
}
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) { return Own(::SelectObject(Dc(dc), Sys<void*>(object))); }
BOOL DeleteObject(HGDIOBJ object) { return ::DeleteObject(Sys<void*>(object)); }

// The program's record is the head of the system's: the same seven LONGs in the same order.
static_assert(offsetof(TEXTMETRICW, tmMaxCharWidth) == offsetof(TEXTMETRIC, tmMaxCharWidth) &&
                  sizeof(TEXTMETRIC) == offsetof(TEXTMETRIC, tmMaxCharWidth) + sizeof(LONG) &&
                  offsetof(TEXTMETRICW, tmAveCharWidth) == offsetof(TEXTMETRIC, tmAveCharWidth),
              "TEXTMETRIC is the head of the system's");
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
  TEXTMETRICW t;
  if (!::GetTextMetricsW(Dc(dc), &t)) return FALSE;
  memcpy(metrics, &t, sizeof *metrics);
  return TRUE;
}

uint32_t GetTextExtent(HDC dc, const char* text, int count) {
  wchar_t wide[TextChars];
  int units = ToWide(text, count, wide, TextChars);
  SIZE size = {0, 0};
  ::GetTextExtentPoint32W(Dc(dc), wide, units, &size);
  return (static_cast<uint32_t>(size.cx) & 0xFFFF) | static_cast<uint32_t>(size.cy) << 16;
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, int count,
                const int*) {
  wchar_t wide[TextChars];
  int units = ToWide(text, count, wide, TextChars);
  return ::ExtTextOutW(Dc(dc), x, y, options, Sys(rect), wide, static_cast<UINT>(units), nullptr);
}

BOOL TextOut(HDC dc, int x, int y, const char* text, int count) {
  return ExtTextOut(dc, x, y, 0, nullptr, text, count, nullptr);
}

UINT SetTextAlign(HDC dc, UINT align) { return ::SetTextAlign(Dc(dc), align); }
COLORREF SetTextColor(HDC dc, COLORREF color) { return ::SetTextColor(Dc(dc), color); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return ::SetBkColor(Dc(dc), color); }
COLORREF GetBkColor(HDC dc) { return ::GetBkColor(Dc(dc)); }
int SetBkMode(HDC dc, int mode) { return ::SetBkMode(Dc(dc), mode); }
COLORREF GetSysColor(int index) { return ::GetSysColor(index); }
void SetRect(RECT* rect, int left, int top, int right, int bottom) { *rect = {left, top, right, bottom}; }

HCURSOR LoadCursor(HINSTANCE, unsigned id) {
  return Own(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id))));
}
HCURSOR SetCursor(HCURSOR cursor) { return Own(::SetCursor(Sys<HICON__*>(cursor))); }

}  // namespace plat
