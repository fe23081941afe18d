// What the win32/ files share: the system's headers, the texts between the program's UTF-8 and
// the system's UTF-16, paths as the W functions take them, and handles between the program's
// integers and the system's pointers.
#pragma once

// The program's own headers come first: once windows.h is in, its macros stand for many of
// their names (WM_PAINT, TRANSPARENT, RGB, SendMessage ...). Below it, system services are
// always called with "::", the program's own without it.
#include "../limits.h"
#include "../fileio.h"
#include "../platform.h"
#include "../window.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The A/W macros of the names the program's services carry themselves.
#undef GetModuleFileName
#undef GetTempFileName
#undef GetWindowsDirectory
#undef GetModuleHandle
#undef MessageBox
#undef IsDialogMessage
#undef YieldProcessor
#undef lstrcpy
#undef lstrcpyn
#undef lstrcat
#undef lstrlen
#undef lstrcmpi
#undef wsprintf
#undef OemToAnsi
#undef AnsiToOem
#undef OemToAnsiBuff
#undef RegisterClass
#undef DefWindowProc
#undef SetWindowText
#undef GetWindowText
#undef SetDlgItemText
#undef SendDlgItemMessage
#undef CreateWindow
#undef SendMessage
#undef PostMessage
#undef PeekMessage
#undef GetMessage
#undef DispatchMessage
#undef DialogBoxIndirect
#undef CreateDC
#undef CreateFontIndirect
#undef GetTextMetrics
#undef TextOut
#undef ExtTextOut
#undef LoadCursor
#undef ExtractIcon
#undef WNDCLASS
#undef LOGFONT
#undef TEXTMETRIC

namespace plat {

// A UTF-8 path as the W functions take it: made full (relative to the current folder, '/' read
// as '\'), and given the "\\?\" prefix when it is longer than the system's MAX_PATH, so that
// every path the program can compose can also be opened. A path that the system would read
// as something else than a file in a folder is refused: a device (CON, NUL, COM1 ... in any
// folder), an alternate data stream (a ':' other than the drive's), a path that does not fit,
// text that is no valid UTF-8.
constexpr unsigned WidePathChars = 2 * PathBufferBytes + 8;
bool ToWidePath(const char* path, wchar_t (&wide)[WidePathChars]);

// UTF-8 to UTF-16 into `wide` (`chars` units with the NUL). `bytes` < 0: up to the NUL. Invalid
// sequences become U+FFFD (texts only; paths go through ToWidePath). A text that does not fit
// is cut. Returns the units written without the NUL.
int ToWide(const char* text, int bytes, wchar_t* wide, int chars);
// UTF-16 to UTF-8 into `text` (`size` bytes with the NUL), cut at a whole character when it
// does not fit. Returns the bytes written without the NUL.
unsigned ToUtf8(const wchar_t* wide, char* text, unsigned size);

// The program's integer handles and the system's pointers.
template <typename T>
inline T Sys(Handle handle) {
  return reinterpret_cast<T>(handle);
}
template <typename T>
inline Handle Own(T handle) {
  return reinterpret_cast<Handle>(handle);
}
inline HWND__* Win(Handle window) { return Sys<HWND__*>(window); }

// The module the program runs from (its HINSTANCE), for classes, dialogs and resources: the
// image's own base, which the linker names (what GetModuleHandleW(nullptr) would return).
// Hidden: defined in this image, so its address is taken directly, not through a pointer that
// would need a base relocation.
extern "C" __attribute__((visibility("hidden"))) IMAGE_DOS_HEADER __ImageBase;
inline HINSTANCE__* Module() { return reinterpret_cast<HINSTANCE__*>(&__ImageBase); }

// What GetCurrentProcess returns: a pseudo handle the system defines as the constant -1, so
// the program writes it itself instead of importing a call.
inline HANDLE CurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

}  // namespace plat
