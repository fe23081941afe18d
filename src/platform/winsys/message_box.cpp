// Message boxes: a modal window owned by the caller's window and centred on it, with the
// caption, the text (line feeds kept, long lines wrapped), the stop or the question icon, and
// OK, OK/Cancel or Yes/No buttons. It runs its own modal loop, so the owner keeps painting.
// Enter gives the default button (the second with MB_DEFBUTTON2), Escape and the close box
// Cancel, or OK in a box that has only OK. Where nobody can answer (headless), each box is
// also written to standard error as one line "<caption>: <text>" and answered by the script
// or with its default button.
#include <unistd.h>

#include "winsys.h"

namespace winsys {

using namespace plat;

namespace {
// Pixels at 1x, each times the display's scale.
constexpr int Margin = 11;     // around the contents and the button row
constexpr int IconSize = 32;
constexpr int IconGap = 12;    // between icon and text
constexpr int ButtonGap = 6;
constexpr int MaxTextWidth = 440;

struct ButtonSpec {
  int id;
  const char* text;
};

int ButtonsOf(unsigned type, ButtonSpec* out) {
  switch (type & 0x0F) {
    case MB_OKCANCEL:
      out[0] = {IDOK, "OK"};
      out[1] = {IDCANCEL, "Cancel"};
      return 2;
    case MB_YESNO:
      out[0] = {IDYES, "&Yes"};
      out[1] = {IDNO, "&No"};
      return 2;
    default:
      out[0] = {IDOK, "OK"};
      return 1;
  }
}

unsigned IconOf(unsigned type) { return type & 0xF0; }

// The default button: the second with MB_DEFBUTTON2 when there are two, else the first.
int DefaultIndex(unsigned type, int count) { return (type & MB_DEFBUTTON2) && count > 1 ? 1 : 0; }

// A question mark of 5 x 8 cells, each drawn as 2 x 2 pixels.
const uint8_t questionMark[8] = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x04, 0x00, 0x04};

// Ring, fill and mark of the stop icon (dark red, red, white) and of the question icon (navy,
// white, blue), in canvas pixels.
const uint32_t iconPixels[2][3] = {{0x800000, 0xFF0000, 0xFFFFFF}, {0x000080, 0xFFFFFF, 0x0000FF}};

void DrawBoxIcon(Window* w, unsigned icon, int left, int top) {
  int s = displayScale;
  const uint32_t* colors = iconPixels[icon == MB_ICONHAND ? 0 : 1];
  uint32_t ring = colors[0], fill = colors[1], mark = colors[2];
  for (int y = 0; y < IconSize; ++y)
    for (int x = 0; x < IconSize; ++x) {
      int dx = 2 * x - 31, dy = 2 * y - 31;  // doubled, centred on 15.5
      int d2 = dx * dx + dy * dy;
      uint32_t pixel;
      if (d2 > 31 * 31)
        continue;
      else if (d2 > 27 * 27)
        pixel = ring;
      else if (icon == MB_ICONHAND) {
        int a = dx - dy, b = dx + dy;
        bool cross = (a >= -5 && a <= 5) || (b >= -5 && b <= 5);
        pixel = cross && d2 < 17 * 17 ? mark : fill;
      } else {
        int cx = (x - 11) / 2, cy = (y - 8) / 2;
        bool on = x >= 11 && y >= 8 && cx < 5 && cy < 8 && (questionMark[cy] >> (4 - cx) & 1);
        pixel = on ? mark : fill;
      }
      FillClient(w, RECT{left + x * s, top + y * s, left + (x + 1) * s, top + (y + 1) * s}, pixel);
    }
}

BOOL BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  Window* w = Get(window);
  if (!w) return FALSE;
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    int margin = Margin * displayScale;
    if (IconOf(w->boxType)) DrawBoxIcon(w, IconOf(w->boxType), margin, margin);
    EndPaint(window, &ps);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  ButtonSpec buttons[2];
  int count = ButtonsOf(w->boxType, buttons);
  for (int i = 0; i < count; ++i)
    if (buttons[i].id == wParam) {
      EndDialog(window, wParam);
      return TRUE;
    }
  // Escape or the close box: OK in a box that has only OK; a Yes/No box needs an answer.
  if (wParam == IDCANCEL && count == 1) EndDialog(window, IDOK);
  return TRUE;
}

HWND CreateBox(HWND owner, const char* text, const char* caption, unsigned type) {
  HFONT font = CreateDialogFont("MS Sans Serif", 8);
  const BitmapFont* f = FontOf(font);
  FontMetrics m = GetFontMetrics(f);
  int s = DisplayScale(), margin = Margin * s, iconSize = IconSize * s, iconGap = IconGap * s;
  int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  int maxText = screenWidth * 5 / 8 < MaxTextWidth * s ? screenWidth * 5 / 8 : MaxTextWidth * s;

  Line lines[48];
  int lineCount = WrapText(f, text, maxText, lines, 48);
  int textWidth = 0;
  for (int i = 0; i < lineCount; ++i) {
    int width = TextWidth(f, text + lines[i].start, lines[i].bytes);
    if (width > textWidth) textWidth = width;
  }
  int textHeight = lineCount * m.height;
  bool hasIcon = IconOf(type) == MB_ICONHAND || IconOf(type) == MB_ICONQUESTION;

  ButtonSpec buttons[2];
  int count = ButtonsOf(type, buttons);
  int buttonWidth = 50 * m.averageWidth / 4 * s, buttonHeight = 14 * m.height / 8 * s;
  int rowWidth = count * buttonWidth + (count - 1) * ButtonGap * s;

  int contentWidth = (hasIcon ? iconSize + iconGap : 0) + textWidth;
  int contentHeight = hasIcon && iconSize > textHeight ? iconSize : textHeight;
  int captionWidth = TextWidth(FindFont("MS Sans Serif", 11, true), caption, lstrlen(caption)) +
                     (CloseBoxWidth + 16) * s;
  int clientWidth = contentWidth > rowWidth ? contentWidth : rowWidth;
  if (captionWidth > clientWidth) clientWidth = captionWidth;
  clientWidth += 2 * margin;
  int clientHeight = 3 * margin + contentHeight + buttonHeight;
  int frameX, frameY;
  FrameSize(WS_CAPTION | DS_MODALFRAME, &frameX, &frameY);
  int width = clientWidth + frameX, height = clientHeight + frameY;

  RECT around = {0, 0, screenWidth, screenHeight};
  Window* ownerTop = TopLevelOf(Get(owner));
  if (ownerTop) around = ownerTop->rect;
  int x = (around.left + around.right - width) / 2, y = (around.top + around.bottom - height) / 2;
  if (x + width > screenWidth) x = screenWidth - width;
  if (y + height > screenHeight) y = screenHeight - height;
  if (x < 0) x = 0;
  if (y < 0) y = 0;

  HWND box = CreateWindowOfClass(0, Role::MessageBox, caption,
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                 RECT{x, y, x + width, y + height},
                                 ownerTop ? HandleOf(ownerTop) : 0, 0);
  Window* b = Get(box);
  if (!b) {
    if (font) DeleteObject(font);
    return 0;
  }
  b->font = font;
  b->boxType = type;
  b->dialogProc = BoxProc;

  int textLeft = margin + (hasIcon ? iconSize + iconGap : 0);
  int textTop = margin + (contentHeight - textHeight) / 2;
  CreateWindowOfClass(StaticClass, Role::Plain, text,
                      WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                      RECT{textLeft, textTop, textLeft + textWidth, textTop + textHeight}, box,
                      -1);
  int defaultIndex = DefaultIndex(type, count);
  int buttonLeft = (clientWidth - rowWidth) / 2, buttonTop = clientHeight - margin - buttonHeight;
  for (int i = 0; i < count; ++i) {
    int left = buttonLeft + i * (buttonWidth + ButtonGap * s);
    uint32_t style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                     (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND button = CreateWindowOfClass(ButtonClass, Role::Plain, buttons[i].text, style,
                                      RECT{left, buttonTop, left + buttonWidth,
                                           buttonTop + buttonHeight},
                                      box, buttons[i].id);
    if (i == defaultIndex) {
      b->defaultId = static_cast<int16_t>(buttons[i].id);
      if (Window* db = Get(button)) SetFocusTo(db);
    }
  }
  return box;
}
}  // namespace

}  // namespace winsys

namespace plat {
using namespace winsys;

int MessageBox(HWND owner, const char* text, const char* caption, unsigned type) {
  EnsureStarted();
  if (!text) text = "";
  if (!caption) caption = "";
  bool person = Driver()->CanAsk();
  if (!person) WriteErrorLine(caption, text);
  HWND box = CreateBox(owner, text, caption, type);
  if (!box) return person ? 0 : DefaultAnswer(type);  // a box that cannot be shown
  return RunModalLoop(Get(box));
}

}  // namespace plat
