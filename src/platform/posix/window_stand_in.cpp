// Stand-ins for the window calls of the extraction engine while no window system is linked:
// there is no dialog, so there is no control to update and the cursor cannot change.
// The window system replaces this file.
#include "../window.h"

namespace plat {
HWND GetDlgItem(HWND, int) { return 0; }
void SetDlgItemText(HWND, int, const char*) {}
LRESULT SendDlgItemMessage(HWND, int, UINT, WPARAM, LPARAM) { return 0; }
void InvalidateRect(HWND, const RECT*, BOOL) {}
HCURSOR LoadCursor(HINSTANCE, unsigned id) { return static_cast<HCURSOR>(id); }
HCURSOR SetCursor(HCURSOR) { return 0; }
BOOL EnableWindow(HWND, BOOL) { return 0; }
BOOL ShowWindow(HWND, int) { return 0; }
void UpdateWindow(HWND) {}
BOOL PostMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL PeekMessage(MSG*, HWND, UINT, UINT, UINT) { return 0; }
BOOL TranslateMessage(const MSG*) { return 0; }
LRESULT DispatchMessage(const MSG*) { return 0; }
void EndDialog(HWND, int) {}
HWND GetTopWindow(HWND) { return 0; }
HWND GetParent(HWND) { return 0; }
}  // namespace plat
