// x11_probe dialog: a dialog from a 16-bit template through the window system, on whatever
// display driver it chooses (OVSE_UI=x11 asks for the real one). Prints the driver, the
// screen rectangles of the dialog and its buttons, "painted" at the first paint, and every
// WM_COMMAND id; "&Setup" also writes "Setup clicked" into the status line. Ends when the
// dialog ends (command 2: Cancel, Escape or the window manager's close).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window.h"
#include "platform/winsys/winsys.h"

namespace {

using namespace plat;

struct Template {
  std::vector<uint8_t> bytes;
  void Byte(unsigned v) { bytes.push_back(uint8_t(v)); }
  void Word(unsigned v) { Byte(v & 255), Byte(v >> 8 & 255); }
  void Dword(uint32_t v) { Word(v & 0xFFFF), Word(v >> 16); }
  void String(const char* s) { bytes.insert(bytes.end(), s, s + std::strlen(s) + 1); }
  void Item(int x, int y, int cx, int cy, int id, uint32_t style, unsigned predefinedClass,
            const char* text) {
    Word(x), Word(y), Word(cx), Word(cy), Word(id), Dword(style), Byte(predefinedClass);
    String(text);
    Byte(0);  // no creation data
  }
};

// The layout of the installer's own dialog: 271 x 70 dialog units, three buttons on the right,
// the introduction text and the status line on the left.
std::vector<uint8_t> MakeTemplate() {
  constexpr unsigned kButton = 0x80, kStatic = 0x82;
  Template t;
  t.Dword(0x90C800C4);  // popup, visible, caption, system menu, modal frame, font, 3-D look
  t.Byte(5);
  t.Word(90), t.Word(132), t.Word(271), t.Word(70);
  t.Byte(0), t.Byte(0);  // no menu, no class
  t.String("OVSE dialog \xC2\xA9");
  t.Word(8);
  t.String("MS Sans Serif");
  t.Item(215, 6, 50, 14, 1, 0x50010001, kButton, "&Setup");
  t.Item(215, 24, 50, 14, 2, 0x50010000, kButton, "Cancel");
  t.Item(215, 42, 50, 14, 112, 0x50010000, kButton, "&About");
  t.Item(30, 6, 180, 40, 101, 0x50020000, kStatic,
         "This probe shows the installer's dialog through the x11 driver. "
         "Orvane Self-Extractor \xC2\xAE \xC2\xA9 \xC3\x84\xC3\xB6\xC3\xBC.");
  t.Item(30, 50, 180, 8, 109, 0x50000002, kStatic, "");
  return t.bytes;
}

void PrintRect(const char* what, HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  std::printf("%s %d %d %d %d\n", what, r.left, r.top, r.right, r.bottom);
}

BOOL DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  static bool painted;
  switch (message) {
    case WM_INITDIALOG: {
      RECT r;  // centred on the screen, as the installer's dialog places itself
      GetWindowRect(dialog, &r);
      SetWindowPos(dialog, 0, (GetSystemMetrics(SM_CXSCREEN) - r.right + r.left) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - r.bottom + r.top) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);
      PrintRect("dialog", dialog);
      PrintRect("button 1", GetDlgItem(dialog, 1));
      PrintRect("button 2", GetDlgItem(dialog, 2));
      PrintRect("button 112", GetDlgItem(dialog, 112));
      PrintRect("status", GetDlgItem(dialog, 109));
      return TRUE;
    }
    case WM_PAINT:
      if (!painted) std::puts("painted");
      painted = true;
      return FALSE;
    case WM_COMMAND:
      std::printf("command %d\n", wParam);
      if (wParam == 1) SetDlgItemText(dialog, 109, "Setup clicked");
      if (wParam == 2) EndDialog(dialog, 2);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int ShowDialog() {
  std::printf("driver %s\n", winsys::Driver()->name);
  if (!winsys::Driver()->CanAsk()) return 0;  // headless: nobody could answer
  const std::vector<uint8_t> dialogTemplate = MakeTemplate();
  const int result = DialogBoxIndirect(0, dialogTemplate.data(), 0, DialogProc);
  std::printf("ended %d\n", result);
  return 0;
}
