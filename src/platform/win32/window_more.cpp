// The window and icon services the stub itself never calls (its only windows are the dialog's,
// made by the system's dialog manager, and the message boxes; its icon comes from memory): in a file of their own, which the
// stub's link leaves out, since nothing in the program asks for it. They complete the
// platform's services for other callers.
#include "win32.h"

namespace plat {

namespace {
constexpr int TextChars = 1024;
constexpr uint32_t MaxIconFileBytes = 1u << 20;
}  // namespace

int GetWindowText(HWND window, char* text, int size) {
  wchar_t wide[TextChars];
  if (size <= 0) return 0;
  ::GetWindowTextW(Win(window), wide, TextChars);
  return static_cast<int>(ToUtf8(wide, text, static_cast<unsigned>(size)));
}

HWND CreateWindow(const char* className, const char* text, uint32_t style, int x, int y, int width,
                  int height, HWND parent, int id, HINSTANCE, void* param) {
  wchar_t wideClass[64], wideText[TextChars];
  ToWide(className, -1, wideClass, 64);
  ToWide(text ? text : "", -1, wideText, TextChars);
  // A child's menu handle is its control id.
  HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<intptr_t>(id)) : nullptr;
  return Own(::CreateWindowExW(0, wideClass, wideText, style, x, y, width, height, Win(parent), menu,
                               Module(), param));
}

BOOL DestroyWindow(HWND window) { return ::DestroyWindow(Win(window)); }
BOOL IsWindow(HWND window) { return ::IsWindow(Win(window)); }
BOOL IsWindowVisible(HWND window) { return ::IsWindowVisible(Win(window)); }
BOOL IsWindowEnabled(HWND window) { return ::IsWindowEnabled(Win(window)); }
HWND SetFocus(HWND window) { return Own(::SetFocus(Win(window))); }
HWND GetFocus() { return Own(::GetFocus()); }
HWND SetCapture(HWND window) { return Own(::SetCapture(Win(window))); }
void ReleaseCapture() { ::ReleaseCapture(); }
HWND GetCapture() { return Own(::GetCapture()); }
int16_t GetKeyState(int virtualKey) { return ::GetKeyState(virtualKey); }

BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
  return ::GetMessageW(reinterpret_cast<::MSG*>(msg), Win(window), first, last);
}

void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

HICON ExtractIcon(HINSTANCE, const char* path, unsigned index) {
  if (index != 0) return 1;  // an .ICO file holds one icon
  wchar_t wide[WidePathChars];
  if (!ToWidePath(path, wide)) return 0;
  HANDLE file = ::CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  HICON result = 0;
  LARGE_INTEGER length;
  if (::GetFileSizeEx(file, &length)) {
    if (length.QuadPart > MaxIconFileBytes) {
      result = 1;
    } else {
      DWORD size = static_cast<DWORD>(length.QuadPart), got = 0;
      uint8_t* bytes = static_cast<uint8_t*>(LocalAlloc(0, size));
      if (bytes && ::ReadFile(file, bytes, size, &got, nullptr) && got == size)
        result = ExtractIconFromMemory(bytes, size);
      LocalFree(bytes);
    }
  }
  ::CloseHandle(file);
  return result;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  return ::DrawIcon(Sys<HDC__*>(dc), x, y, Sys<HICON__*>(icon));
}

// The system draws its icons itself: there are no pixels for the program to hand on.
const IconImage* GetIconImage(HICON) { return nullptr; }

}  // namespace plat
