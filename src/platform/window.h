// Window services: windows and classes, the message queue, dialogs, message boxes, drawing,
// cursors and icons, under the names of the 16-bit Windows services they replace (namespace
// plat). Implemented by our own window system in winsys/ with its display drivers on Linux,
// and by the system's own USER32 and GDI32 in win32/.
//
// Values are those of 16-bit Windows wherever the program depends on them (message numbers,
// styles, lParam bits, dialog-template layout), except the two control messages whose numbers
// Win32 changed (STM_SETICON, BM_SETSTYLE): those carry the Win32 numbers, which our window
// system takes as well, so that one number works on both.
#pragma once

#include <stdint.h>

#include "icon.h"
#include "platform.h"

namespace plat {

using UINT = unsigned;
using BOOL = int;
constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
// Message parameters and results have pointer width on Win32 (they carry handles there).
#ifdef _WIN32
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
#else
using WPARAM = uint16_t;
using LPARAM = int32_t;
using LRESULT = int32_t;
#endif
using HINSTANCE = unsigned;  // the program's own instance: Win32's takes its place there
using HDC = Handle;
using HGDIOBJ = Handle;
using HFONT = Handle;
using HCURSOR = Handle;
using HBRUSH = Handle;
using COLORREF = uint32_t;  // 0x00BBGGRR, as RGB() makes it

constexpr LPARAM MAKELONG(unsigned low, unsigned high) {
  return static_cast<LPARAM>((low & 0xFFFFu) | (static_cast<uint32_t>(high) << 16));
}

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

struct RECT {
  int left, top, right, bottom;
};
struct POINT {
  int x, y;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  uint32_t time;
  POINT pt;
};
struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // 0 = none: erasing leaves the client area as it is
  const char* lpszMenuName;
  const char* lpszClassName;
};
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};
struct TEXTMETRIC {
  int tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
  int tmAveCharWidth, tmMaxCharWidth;
};
struct LOGFONT {
  int16_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision,
      lfQuality, lfPitchAndFamily;
  char lfFaceName[32];
};

// Messages.
enum : UINT {
  WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_SETTEXT = 0x000C, WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014, WM_SETCURSOR = 0x0020,
  WM_GETDLGCODE = 0x0087, WM_NCMOUSEMOVE = 0x00A0, WM_NCLBUTTONDOWN = 0x00A1,
  WM_NCLBUTTONUP = 0x00A2, WM_NCLBUTTONDBLCLK = 0x00A3, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCHAR = 0x0106,
  WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_USER = 0x0400,
  DM_GETDEFID = WM_USER, DM_SETDEFID = WM_USER + 1, WM_NEXTDLGCTL = 0x0028,
  BM_SETSTYLE = 0x00F4, STM_SETICON = 0x0170, STM_GETICON = 0x0171,  // Win32's numbers
  WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A, WM_GETTEXT = 0x000D,
};
enum : WPARAM { BN_CLICKED = 0 };
enum : WPARAM { MK_LBUTTON = 0x0001, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008 };
enum : UINT { SC_CLOSE = 0xF060 };
enum : LRESULT { DC_HASDEFID = 0x534B };
enum : LRESULT { DLGC_WANTARROWS = 0x01, DLGC_WANTTAB = 0x02, DLGC_WANTCHARS = 0x80,
                 DLGC_DEFPUSHBUTTON = 0x10, DLGC_UNDEFPUSHBUTTON = 0x20,
                 DLGC_STATIC = 0x100, DLGC_BUTTON = 0x2000 };

// Window and control styles.
enum : uint32_t {
  WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u, WS_VISIBLE = 0x10000000u,
  WS_DISABLED = 0x08000000u, WS_CAPTION = 0x00C00000u, WS_BORDER = 0x00800000u,
  WS_SYSMENU = 0x00080000u, WS_GROUP = 0x00020000u, WS_TABSTOP = 0x00010000u,
  DS_MODALFRAME = 0x80u, DS_SETFONT = 0x40u,
  BS_PUSHBUTTON = 0, BS_DEFPUSHBUTTON = 1,
  SS_LEFT = 0, SS_CENTER = 1, SS_RIGHT = 2, SS_ICON = 3, SS_NOPREFIX = 0x80,
};
enum : UINT { CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008 };

enum : int { SW_HIDE = 0, SW_SHOW = 5 };
enum : UINT { SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
              SWP_NOACTIVATE = 0x0010 };
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };
enum : unsigned { IDC_ARROW = 0x7F00, IDC_WAIT = 0x7F02 };
enum : int { COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3, COLOR_WINDOWFRAME = 6,
             COLOR_CAPTIONTEXT = 9, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_3DDKSHADOW = 21,
             COLOR_3DLIGHT = 22 };
enum : int { COLOR_WINDOW = 5, COLOR_WINDOWTEXT = 8, COLOR_HIGHLIGHT = 13,
             COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
             COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_BTNHIGHLIGHT = 20 };
enum : UINT { TA_LEFT = 0, TA_TOP = 0, TA_RIGHT = 2, TA_CENTER = 6 };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : UINT { ETO_OPAQUE = 2, ETO_CLIPPED = 4 };
enum : int { LOGPIXELSY = 90 };

// Classes and windows.
BOOL RegisterClass(const WNDCLASS* windowClass);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetParent(HWND window);
HWND GetDlgItem(HWND dialog, int id);  // 0 for a missing control
void SetWindowText(HWND window, const char* text);
int GetWindowText(HWND window, char* text, int size);
void SetDlgItemText(HWND dialog, int id, const char* text);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL ShowWindow(HWND window, int command);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
void GetWindowRect(HWND window, RECT* rect);  // screen pixels
void GetClientRect(HWND window, RECT* rect);  // left and top are 0
int GetSystemMetrics(int index);
HWND GetLastActivePopup(HWND owner);
HWND GetTopWindow(HWND window);
void InvalidateRect(HWND window, const RECT* rect, BOOL erase);  // rect 0 = all of it
void UpdateWindow(HWND window);
uint16_t GetWindowWord(HWND window, int offset);
uint16_t SetWindowWord(HWND window, int offset, uint16_t value);
// A window of a registered class (a top-level window when `parent` is 0 or WS_POPUP is set;
// x, y then count on the screen, else in the parent's client area). `id` is a child's control
// id. 0 when no window can be had.
HWND CreateWindow(const char* className, const char* text, uint32_t style, int x, int y,
                  int width, int height, HWND parent, int id, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);  // and its children; sends WM_DESTROY
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsWindowEnabled(HWND window);
HWND SetFocus(HWND window);  // returns the window that had the focus
HWND GetFocus();
HWND SetCapture(HWND window);  // mouse input goes to `window` until ReleaseCapture
void ReleaseCapture();
HWND GetCapture();
// Negative (bit 15 set) while VK_SHIFT, VK_CONTROL or VK_MENU was held for the input message
// being handled.
int16_t GetKeyState(int virtualKey);

// Messages.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT flags);
BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
UINT SetTimer(HWND window, UINT id, UINT milliseconds, void* callback);  // 0 when none left
BOOL KillTimer(HWND window, UINT id);

// Whether a person can answer dialogs and message boxes (a real display): false on the
// headless driver, where message boxes take their default button and a waiting dialog is closed.
BOOL CanAsk();
// Silent mode (--quiet), chosen before anything is shown: no window and no terminal dialog,
// and CanAsk is false from here on, as on the headless driver (Linux: it is the headless
// driver), so every message box is one line where WriteErrorLine writes.
void BeQuiet();
#ifdef _WIN32
// --log FILE: every line the program writes (WriteErrorLine, WriteOutputLine, the text of
// every message box, shown or not) is appended to FILE instead of the standard handles. The
// file is made when missing; false when it cannot be opened, or its name is a reparse point.
bool OpenLog(const char* path);
#endif

// Why no X display is used where one was wanted: DISPLAY is set (or OVSE_UI=x11) but libX11
// cannot be loaded, the display cannot be opened or has no 24-bit TrueColor visual; or a
// Wayland session (WAYLAND_DISPLAY) has no DISPLAY. Told once, when the display is chosen,
// before the terminal or an unattended run takes its place; never when OVSE_UI chose the
// terminal or headless, nor without DISPLAY and WAYLAND_DISPLAY (a session over SSH). (The
// Windows stubs have no display to choose; their window system's headers name the type.)
enum DisplayNotUsed : unsigned { X11LibraryMissing, X11DisplayRefused, X11NoTrueColor, WaylandWithoutX11 };
#ifndef _WIN32
// `tell` gets the reason and DISPLAY's value (null for WaylandWithoutX11); null: nothing is told.
void SetDisplayNotice(void (*tell)(DisplayNotUsed reason, const char* display));
#endif

// Dialogs. The template is a 16-bit DLGTEMPLATE with DS_SETFONT and its DLGITEMTEMPLATEs.
int DialogBoxIndirect(HINSTANCE instance, const void* dialogTemplate, HWND owner, DLGPROC proc);
void EndDialog(HWND dialog, int result);
// The dialog's keyboard for a message taken off the queue outside its own loop: Tab, Shift+Tab
// and the arrows move the focus, Enter gives the default button, Escape Cancel, and the access
// keys their buttons. TRUE when the message was the dialog's (it must not be dispatched).
BOOL IsDialogMessage(HWND dialog, const MSG* msg);

// Drawing.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
void EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateDC(const char* driver, const char* device, const char* output, const void* init);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);
// The dots per inch the window is drawn at: 96 times the display's scale (our window system),
// the system's dots per inch (Windows: its LOGPIXELSY, which Windows 7 has too).
UINT GetDpiForWindow(HWND window);
HFONT CreateFontIndirect(const LOGFONT* font);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
uint32_t GetTextExtent(HDC dc, const char* text, int count);  // width low word, height high
BOOL TextOut(HDC dc, int x, int y, const char* text, int count);
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text,
                int count, const int* spacing);
UINT SetTextAlign(HDC dc, UINT align);  // returns the previous alignment
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
COLORREF GetSysColor(int index);
void SetRect(RECT* rect, int left, int top, int right, int bottom);

// Cursors and icons.
HCURSOR LoadCursor(HINSTANCE instance, unsigned id);
HCURSOR SetCursor(HCURSOR cursor);
// Reads the first icon of an .ICO file; 0 when the file cannot be read, 1 when it holds no icon.
HICON ExtractIcon(HINSTANCE instance, const char* file, unsigned index);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

}  // namespace plat
