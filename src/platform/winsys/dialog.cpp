// The dialog manager: builds a dialog from a 16-bit dialog template, runs it modally and
// handles its keyboard (Tab and Shift+Tab, or the arrows, between tab stops, Enter for the default button,
// Escape and the close box as command 2, "&" mnemonics with or without Alt). EndDialog only
// marks the dialog as ended: the modal loop returns once the handler that called it (and every
// handler around it) has returned to the loop.
//
// Template layout (little-endian): style (4), item count (1), x, y, cx, cy (2 each), menu,
// class and caption strings, and with DS_SETFONT the point size (2) and face name. Each item:
// x, y, cx, cy, id (2 each), style (4), class (one byte 0x80 BUTTON / 0x82 STATIC, or a
// string), text (a string, or 0xFF and a 2-byte resource number), extra byte count (1) and
// that many bytes. Strings end with a NUL; a menu or class string may be 0xFF and a number.
// Coordinates are dialog units: x pixels = du * average width / 4, y = du * height / 8, each
// times the display's scale.
#include "winsys.h"

namespace winsys {

using namespace plat;

namespace {
struct TemplateReader {
  const uint8_t* p;
  uint16_t Word() {
    uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
    p += 2;
    return v;
  }
  uint32_t Dword() {
    uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  // A string, or "" after a 0xFF resource number (given in *number when asked).
  const char* String(uint16_t* number = nullptr) {
    if (*p == 0xFF) {
      ++p;
      uint16_t n = Word();
      if (number) *number = n;
      return "";
    }
    const char* s = reinterpret_cast<const char*>(p);
    while (*p) ++p;
    ++p;
    return s;
  }
};

// Dialog units to pixels: the classic layout from the 1x font's metrics, each of its pixels
// `scale` pixels wide (so a 2x dialog is exactly twice the 1x one, whatever fonts draw its text).
int Scale(int units, int pixels, int divisor) { return units * pixels / divisor * displayScale; }

Window* ChildAfter(Window* dialog, Window* from, bool forward, bool (*accept)(Window*)) {
  // Children in creation order, from `from` on (exclusive), wrapping round; `from` may be the
  // dialog itself, which starts at the first (or the last) child.
  // Going backward is going forward through the inverted serials.
  uint32_t flip = forward ? 0 : 0xFFFFFFFFu;
  uint32_t start = (from && from != dialog) ? from->serial ^ flip : 0;
  Window* best = nullptr;
  Window* wrap = nullptr;
  uint32_t bestKey = 0, wrapKey = 0;
  for (Window& c : windows) {
    if (!IsChildOf(c, HandleOf(dialog)) || !accept(&c)) continue;
    uint32_t key = c.serial ^ flip;
    if (key > start && (!best || key < bestKey)) {
      best = &c;
      bestKey = key;
    }
    if (!wrap || key < wrapKey) {
      wrap = &c;
      wrapKey = key;
    }
  }
  return best ? best : wrap;
}

bool IsTabStop(Window* c) {
  return (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED);
}
bool IsUsable(Window* c) { return (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED); }
}  // namespace

Window* NextTabStop(Window* dialog, Window* from, bool forward) {
  return ChildAfter(dialog, from, forward, IsTabStop);
}

namespace {

// Enter and Escape: the command of a button that is missing or enabled.
void Command(Window* dialog, int id) {
  HWND control = GetDlgItem(HandleOf(dialog), id);
  if (control && !IsWindowEnabled(control)) return;
  SendMessage(HandleOf(dialog), WM_COMMAND, static_cast<WPARAM>(id), MAKELONG(control, BN_CLICKED));
}

bool Mnemonic(Window* dialog, unsigned character) {
  char wanted = static_cast<char>(character >= 'a' && character <= 'z' ? character - 32 : character);
  if (!wanted) return false;
  Window* first = nullptr;
  Window* focus = Get(dialog->focus);
  for (Window* c = ChildAfter(dialog, focus, true, IsUsable); c && c != first;
       c = ChildAfter(dialog, c, true, IsUsable)) {
    if (!first) first = c;
    bool prefix = IsPushButton(c) ||
                  (c->classIndex == StaticClass && (c->style & 0x0F) != SS_ICON && !(c->style & SS_NOPREFIX));
    if (!prefix || MnemonicOf(c->text) != wanted) continue;
    if (IsPushButton(c)) {
      ClickButton(c);
    } else if (Window* next = NextTabStop(dialog, c, true)) {
      SetFocusTo(next);  // a label gives the focus to the control after it
    }
    return true;
  }
  return false;
}

int nobodyStreak;
uint32_t nobodyWindowSerial;
}  // namespace

HFONT CreateDialogFont(const char* face, int points) {
  LOGFONT lf = {};
  lf.lfHeight = static_cast<int16_t>(-(points * 96 * FontScale() + 36) / 72);
  lstrcpyn(lf.lfFaceName, face, sizeof lf.lfFaceName);
  return CreateFontIndirect(&lf);
}

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(window);
  if (!w) return 0;
  if (w->dialogProc) {
    uint32_t serial = w->serial;
    BOOL handled = w->dialogProc(window, message, wParam, lParam);
    if (handled) return handled;
    if (!Get(window) || w->serial != serial) return 0;
  }
  switch (message) {
    case DM_GETDEFID:
      return w->defaultId ? MAKELONG(static_cast<unsigned>(w->defaultId), DC_HASDEFID) : 0;
    case DM_SETDEFID:
      w->defaultId = static_cast<int16_t>(wParam);
      return TRUE;
    case WM_NEXTDLGCTL: {
      // The form with lParam set only: wParam is the control to focus. A push button focused
      // so also takes the default look (SetFocusTo).
      Window* to = Get(wParam);
      if (to && to != w && TopLevelOf(to) == w && IsUsable(to)) SetFocusTo(to);
      return 0;
    }
    case WM_CLOSE:
      // The close box and the window manager's close act as the Cancel button.
      Command(w, IDCANCEL);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

bool IsDialogMessage(Window* dialog, const MSG* msg) {
  Window* target = Get(msg->hwnd);
  UINT message = msg->message;
  // Only keys are the dialog manager's; a control is asked what it wants of them.
  if (!target || TopLevelOf(target) != dialog ||
      (message != WM_KEYDOWN && message != WM_CHAR && message != WM_SYSCHAR))
    return false;
  LRESULT code = target == dialog ? 0 : SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, 0);
  if (message != WM_KEYDOWN)  // a character: an access key, unless the control wants it
    return (message == WM_SYSCHAR || !(code & DLGC_WANTCHARS)) && Mnemonic(dialog, msg->wParam);
  // Tab and Shift+Tab go round the tab stops, and so do the arrows (left and up back).
  unsigned key = msg->wParam;
  bool arrow = key >= VK_LEFT && key <= VK_DOWN && !(code & DLGC_WANTARROWS);
  if (arrow || (key == VK_TAB && !(code & DLGC_WANTTAB))) {
    bool back = arrow ? key <= VK_UP : GetKeyState(VK_SHIFT) < 0;
    if (Window* next = NextTabStop(dialog, Get(dialog->focus), !back)) SetFocusTo(next);
    return true;
  }
  if (key == VK_RETURN) {
    int id = IDOK;
    if (code & DLGC_DEFPUSHBUTTON) {
      id = target->id;
    } else {
      LRESULT r = SendMessage(HandleOf(dialog), DM_GETDEFID, 0, 0);
      if (((r >> 16) & 0xFFFF) == DC_HASDEFID) id = r & 0xFFFF;
    }
    Command(dialog, id);
    return true;
  }
  if (key != VK_ESCAPE) return false;
  Command(dialog, IDCANCEL);
  return true;
}

int RunModalLoop(Window* dialog) {
  HWND handle = HandleOf(dialog);
  uint32_t serial = dialog->serial;
  Window* owner = TopLevelOf(Get(dialog->parent));
  bool disabledOwner = owner && !(owner->style & WS_DISABLED);
  if (disabledOwner) EnableWindow(HandleOf(owner), FALSE);
  // A modal dialog is shown whatever its template says, unless it ended while it was made.
  if (!dialog->ended) ShowWindow(handle, SW_SHOW);
  int result = 0;
  for (;;) {
    Window* w = Get(handle);
    if (!w || w->serial != serial) break;  // destroyed under the loop
    if (w->ended) {
      result = w->result;
      break;
    }
    MSG msg;
    if (!GetMessage(&msg, 0, 0, 0)) {
      PostQuitMessage(msg.wParam);  // the loops around this one end too
      break;
    }
    if (!IsDialogMessage(w, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  if (disabledOwner && Get(HandleOf(owner))) EnableWindow(HandleOf(owner), TRUE);
  Window* w = Get(handle);
  if (w && w->serial == serial) DestroyWindowTree(handle);
  return result;
}

void ActForNobody() {
  Window* active = ActiveWindow();
  if (!active) {
    PostQuitMessage(0);  // a loop without any window would wait for ever
    return;
  }
  if (active->role == Role::MessageBox) {
    // Answered as a click on the button would, through the box's own loop: the tests'
    // scripted answer, else the default button.
    PostMessage(HandleOf(active), WM_COMMAND,
                static_cast<WPARAM>(MessageBoxAnswer(active->boxType)), 0);
    return;
  }
  // Closing the window is all that can be done for a person who is not there. A window that
  // refuses again and again (its close asks a question answered No) ends every loop instead.
  nobodyStreak = active->serial == nobodyWindowSerial ? nobodyStreak + 1 : 1;
  nobodyWindowSerial = active->serial;
  if (nobodyStreak > 8) {
    nobodyStreak = 0;
    PostQuitMessage(0);
    return;
  }
  PostMessage(HandleOf(active), WM_SYSCOMMAND, SC_CLOSE, 0);
}

HWND CreateDialogFromTemplate(const void* dialogTemplate, HWND owner, DLGPROC proc,
                              Role role) {
  TemplateReader t = {static_cast<const uint8_t*>(dialogTemplate)};
  uint32_t style = t.Dword();
  int items = *t.p++;
  int x = static_cast<int16_t>(t.Word()), y = static_cast<int16_t>(t.Word());
  int cx = static_cast<int16_t>(t.Word()), cy = static_cast<int16_t>(t.Word());
  DisplayScale();  // the driver chosen first: its scale picks the fonts and the layout's pixels
  t.String();  // menu: none is supported
  t.String();  // class: dialogs are always of the dialog class
  const char* caption = t.String();
  HFONT font = 0;
  if (style & DS_SETFONT) {
    int points = t.Word();
    font = CreateDialogFont(t.String(), points);
  }
  FontMetrics m = GetFontMetrics(BaseFont(FontOf(font)));
  int aw = m.averageWidth, ah = m.height;
  // The template's size is the client area's; the frame and caption come around it.
  int frameX, frameY;
  FrameSize(style, &frameX, &frameY);
  int left = Scale(x, aw, 4), top = Scale(y, ah, 8);
  Window* ownerTop = TopLevelOf(Get(owner));
  if (ownerTop) {
    POINT origin = ClientOriginInCanvas(ownerTop);
    left += ownerTop->rect.left + origin.x;
    top += ownerTop->rect.top + origin.y;
  }
  RECT rect = {left, top, left + Scale(cx, aw, 4) + frameX, top + Scale(cy, ah, 8) + frameY};
  uint32_t windowStyle = (style | WS_POPUP) & ~(WS_CHILD | WS_VISIBLE);
  HWND dialog = CreateWindowOfClass(0, role, caption, windowStyle, rect,
                                    ownerTop ? HandleOf(ownerTop) : 0, 0);
  Window* d = Get(dialog);
  if (!d) {
    if (font) DeleteObject(font);
    return 0;
  }
  d->font = font;
  d->dialogProc = proc;
  for (int i = 0; i < items; ++i) {
    int ix = static_cast<int16_t>(t.Word()), iy = static_cast<int16_t>(t.Word());
    int icx = static_cast<int16_t>(t.Word()), icy = static_cast<int16_t>(t.Word());
    int id = t.Word();
    uint32_t itemStyle = t.Dword();
    const char* className;
    if (*t.p & 0x80) {
      uint8_t predefined = *t.p++;
      className = predefined == 0x80 ? "BUTTON" : predefined == 0x82 ? "STATIC" : "";
    } else {
      className = t.String();
    }
    const char* text = t.String();
    t.p += 1 + *t.p;  // creation data, unused
    // An item of a class nobody registered is left out; the dialog works without it.
    int cls = FindClass(className);
    if (cls < 0) continue;
    RECT r = {Scale(ix, aw, 4), Scale(iy, ah, 8), Scale(ix + icx, aw, 4), Scale(iy + icy, ah, 8)};
    HWND item = CreateWindowOfClass(cls, Role::Plain, text, (itemStyle | WS_CHILD) & ~WS_POPUP,
                                    r, dialog, id);
    Window* c = Get(item);
    if (c && !d->defaultId && IsPushButton(c) && (c->style & 0x0F) == BS_DEFPUSHBUTTON)
      d->defaultId = static_cast<int16_t>(id);
  }
  return dialog;
}

}  // namespace winsys

namespace plat {
using namespace winsys;

int DialogBoxIndirect(HINSTANCE, const void* dialogTemplate, HWND owner, DLGPROC proc) {
  EnsureStarted();
  if (!dialogTemplate) return -1;
  HWND dialog = CreateDialogFromTemplate(dialogTemplate, owner, proc, Role::Dialog);
  Window* d = Get(dialog);
  if (!d) return -1;
  Window* first = NextTabStop(d, d, true);
  LRESULT focus = SendMessage(dialog, WM_INITDIALOG, first ? HandleOf(first) : 0, 0);
  d = Get(dialog);
  if (!d) return -1;
  // WM_INITDIALOG may already have moved the focus itself, or ended the dialog.
  if (focus && first && Get(HandleOf(first)) && d->focus == dialog) SetFocusTo(first);
  return RunModalLoop(d);
}

BOOL IsDialogMessage(HWND dialog, const MSG* msg) {
  Window* d = Get(dialog);
  return d && winsys::IsDialogMessage(d, msg);
}

void EndDialog(HWND dialog, int result) {
  Window* w = Get(dialog);
  if (!w || w->role == Role::Plain) return;
  w->ended = true;
  w->result = result;
  ShowWindow(dialog, SW_HIDE);
}

}  // namespace plat
