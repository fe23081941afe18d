// The predefined controls. BUTTON: push and default push buttons with the three-dimensional
// look, the default frame, the pushed-in state while pressed, the mouse held from press to
// release (WM_COMMAND only on a release over the button), Space, the disabled look and the
// underlined "&" mnemonic. STATIC: left, centred and right-aligned word-wrapped text, and an
// icon set with STM_SETICON.
#include "winsys.h"

namespace winsys {

using namespace plat;

namespace {

// Mouse moves call this over and over while the button is held, so an unchanged state returns
// before any repaint. UpdateWindow paints at once instead of waiting for the message queue to run
// empty.
void SetPressed(Window* w, bool pressed) {
  if (w->pressed == pressed) return;
  w->pressed = pressed;
  Invalidate(w, nullptr, false);
  UpdateWindow(HandleOf(w));
}

// The coordinates are signed 16-bit halves: a captured pointer left of the button may give 0xFFFB,
// read as -5. The right and bottom edges are exclusive, so with cx 75, x 74 is inside and 75 is
// not.
bool Inside(Window* w, LPARAM lParam) {
  int x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>(lParam >> 16 & 0xFFFF);
  int cx, cy;
  ClientSize(w, &cx, &cy);
  return x >= 0 && y >= 0 && x < cx && y < cy;
}

// The parent's handler runs before SendMessage returns and may destroy the button, so callers must
// not use w afterwards.
void Notify(Window* w) {
  HWND self = HandleOf(w);
  SendMessage(w->parent, WM_COMMAND, w->id, MAKELONG(self, BN_CLICKED));
}

// A dot of `s` x `s` pixels: one pixel of the classic layout.
void Dot(Window* w, int x, int y, int s, uint32_t pixel) { FillClient(w, RECT{x, y, x + s, y + s}, pixel); }

// Every other pixel of a rectangle's outline: the focus mark.
void DottedFrame(Window* w, const RECT& r, uint32_t pixel) {
  int s = displayScale;
  for (int x = r.left; x < r.right; x += 2 * s) {
    Dot(w, x, r.top, s, pixel);
    Dot(w, x, r.bottom - s, s, pixel);
  }
  for (int y = r.top; y < r.bottom; y += 2 * s) {
    Dot(w, r.left, y, s, pixel);
    Dot(w, r.right - s, y, s, pixel);
  }
}

void PaintButton(Window* w) {
  int cx, cy;
  ClientSize(w, &cx, &cy);
  bool isDefault = (w->style & 0x0F) == BS_DEFPUSHBUTTON;
  bool disabled = !IsEnabledTree(w);
  Window* top = TopLevelOf(w);
  bool focused = top && top->focus == HandleOf(w) && !disabled;
  RECT r = {0, 0, cx, cy};
  FillClient(w, r, SysPixel(COLOR_BTNFACE));
  int s = displayScale;
  if (isDefault) {
    FrameClient(w, r, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
    r = RECT{r.left + s, r.top + s, r.right - s, r.bottom - s};
  }
  if (w->pressed)
    FrameClient(w, r, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
  else if (Window* top = TopLevelOf(w))
    RaisedCanvas(top, ClientToCanvas(w, r), RaisedButton, ClientRectInCanvas(w));
  const BitmapFont* font = WindowFont(w);
  int bytes = static_cast<int>(lstrlen(w->text));
  int shift = w->pressed ? s : 0;
  int x = (cx - MnemonicTextWidth(font, w->text, bytes)) / 2 + shift;
  int y = (cy - GetFontMetrics(font).height) / 2 + shift;
  RECT clip = {2 * s, 2 * s, cx - 2 * s, cy - 2 * s};
  int textColor = COLOR_BTNTEXT;
  if (disabled) {
    // Engraved: a white copy one pixel down and right, the grey text over it.
    DrawMnemonicText(w, font, x + 1, y + 1, w->text, bytes, SysPixel(COLOR_BTNHIGHLIGHT), &clip);
    textColor = COLOR_GRAYTEXT;
  }
  DrawMnemonicText(w, font, x, y, w->text, bytes, SysPixel(textColor), &clip);
  if (focused) {
    int inset = (isDefault ? 4 : 3) * s;
    DottedFrame(w, RECT{inset, inset, cx - inset, cy - inset}, SysPixel(COLOR_BTNTEXT));
  }
}

void PaintStatic(Window* w) {
  int cx, cy;
  ClientSize(w, &cx, &cy);
  FillClient(w, RECT{0, 0, cx, cy}, SysPixel(COLOR_BTNFACE));
  unsigned type = w->style & 0x0F;
  if (type == SS_ICON) {
    if (w->icon) DrawIconClient(w, 0, 0, w->icon);
    return;
  }
  const BitmapFont* font = WindowFont(w);
  int height = GetFontMetrics(font).height;
  bool prefix = !(w->style & SS_NOPREFIX);
  uint32_t pixel = SysPixel(IsEnabledTree(w) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  Line lines[64];
  int count = WrapText(font, w->text, cx, lines, 64);
  // A line is drawn if its top is above the bottom edge, even if cut off: with height 13 and cy
  // 30, lines start at 0, 13 and 26.
  for (int i = 0; i < count && i * height < cy; ++i) {
    const char* text = w->text + lines[i].start;
    int bytes = lines[i].bytes;
    int width = MnemonicTextWidth(font, text, bytes, prefix);
    // For a width of 40 in cx 100, x is 60 right-aligned, 30 centred and 0 otherwise.
    int x = type == SS_RIGHT ? cx - width : type == SS_CENTER ? (cx - width) / 2 : 0;
    DrawMnemonicText(w, font, x, i * height, text, bytes, pixel, nullptr, prefix);
  }
}
}  // namespace

bool IsPushButton(const Window* w) {
  return w && w->role == Role::Plain && w->classIndex == ButtonClass && !IsTopLevel(w) &&
         (w->style & 0x0F) <= BS_DEFPUSHBUTTON;
}

// The keyboard mnemonic's way to click: focus moves first, as with a mouse press, but the
// pushed-in look is skipped. It does not test for a disabled button; the mnemonic search passes
// over those.
void ClickButton(Window* w) {
  SetFocusTo(w);
  Notify(w);
}

// Two flags carry a press: tracking lasts from mouse press to release, while pressed is the look
// being drawn. Space sets pressed alone, which is how the key and focus cases tell the two kinds
// of press apart.
LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(window);
  if (!w) return 0;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      PaintButton(w);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_GETDLGCODE:
      // The dialog's Enter handling reads this code: a focused default button gets its own id sent
      // as the command.
      return DLGC_BUTTON |
             ((w->style & 0x0F) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case BM_SETSTYLE:
      // Only the low byte is replaced, so window flags such as WS_VISIBLE survive.
      w->style = (w->style & ~0xFFu) | (wParam & 0xFF);
      Invalidate(w, nullptr, false);
      if (lParam & 0xFFFF) UpdateWindow(window);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Capture brings in moves and the release even when the pointer has left the button.
      SetCapture(window);
      w->tracking = true;
      SetFocusTo(w);
      SetPressed(w, true);
      return 0;
    case WM_MOUSEMOVE:
      if (w->tracking) SetPressed(w, Inside(w, lParam));
      return 0;
    case WM_LBUTTONUP:
      if (w->tracking) {
        w->tracking = false;
        ReleaseCapture();
        // Must be read before SetPressed clears the flag. Tracking and capture have ended by now,
        // so a handler that opens another dialog does not run with the mouse still held.
        bool click = w->pressed && Inside(w, lParam);
        SetPressed(w, false);
        if (click) Notify(w);
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && !w->tracking) SetPressed(w, true);
      return 0;
    case WM_KEYUP:
      // If the focus left while Space was down, pressed is already false and the release clicks
      // nothing.
      if (wParam == VK_SPACE && w->pressed && !w->tracking) {
        SetPressed(w, false);
        Notify(w);
      }
      return 0;
    case WM_KILLFOCUS:
      // Losing the focus cancels a Space press but not a mouse press, which ends with its own
      // release.
      if (!w->tracking) w->pressed = false;
      Invalidate(w, nullptr, false);
      return 0;
    case WM_SETFOCUS:
      Invalidate(w, nullptr, false);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(window);
  if (!w) return 0;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      PaintStatic(w);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETICON: {
      HICON old = w->icon;
      w->icon = wParam;
      // An icon static takes its icon's size, as Windows' does: the dialog's 18 x 20 units
      // are 27 pixels wide, too narrow for a 32-pixel icon.
      if (const IconImage* image = GetIconImage(wParam)) {
        w->rect.right = w->rect.left + image->width;
        w->rect.bottom = w->rect.top + image->height;
      }
      Invalidate(w, nullptr, true);
      return old;
    }
    case STM_GETICON:
      return w->icon;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace winsys
