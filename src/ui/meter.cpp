// The progress meter: a bar filled from the left in the highlight colour, the caption
// "Unzipping <file>" centred over it and inverted where the bar has passed. It keeps a range
// and a position in its two window words and repaints at once whenever one is set.
#include "meter.h"

#include "../job/archive_walk.h"
#include "../job/stub_engine.h"

namespace {

constexpr int RangeWord = 0;     // window word offsets
constexpr int PositionWord = 2;
constexpr uint16_t InitialRange = 100;
constexpr uint16_t InitialPosition = 50;
constexpr int SmallFontPoints = 6;

void SwapColours(plat::HDC dc) {
  plat::COLORREF background = plat::GetBkColor(dc);
  plat::SetBkColor(dc, plat::SetTextColor(dc, background));
}

// The text origin's y: a quarter of the spare height, without sign, so that a letter taller
// than the control puts the text out of sight below it.
int TextTop(plat::HDC dc, int clientHeight) {
  uint16_t letter = static_cast<uint16_t>(plat::GetTextExtent(dc, "X", 1) >> 16);
  return static_cast<uint16_t>(clientHeight - letter) / 4;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void Paint(plat::HWND window) {
  uint16_t range = static_cast<uint16_t>(plat::SendMessage(window, MeterGetRange, 0, 0));
  uint16_t position = static_cast<uint16_t>(plat::SendMessage(window, MeterGetPosition, 0, 0));
  if (range == 0) {  // an empty bar, never a division by 0
    range = 1;
    position = 0;
  }
  char caption[MeterCaptionBytes];
  FormatMeterCaption(caption);

  plat::PAINTSTRUCT paint;
  plat::HDC dc = plat::BeginPaint(window, &paint);
  plat::HFONT oldFont = SelectSmallFont(dc, 0, true);
  plat::SetBkColor(dc, plat::GetSysColor(plat::COLOR_HIGHLIGHTTEXT));
  plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_HIGHLIGHT));
  plat::SetTextAlign(dc, plat::TA_CENTER);
  SwapColours(dc);  // filled part: highlight background, highlight-text caption

  plat::RECT client;
  plat::GetClientRect(window, &client);
  // In the meter's own 16-bit words, as its messages carry them: position x width wraps at
  // 65,536 before the division. The dialog's meter (range 100, a few hundred pixels wide)
  // stays far below that; only a meter wider than 655 pixels at a full range of 100 wraps,
  // and then draws the wrapped share (the meter's tests pin that behaviour down).
  uint16_t filledWidth =
      static_cast<uint16_t>(static_cast<uint16_t>(position * static_cast<uint16_t>(client.right)) / range);
  plat::RECT part;
  plat::SetRect(&part, 0, 0, filledWidth, client.bottom);
  int x = client.right / 2;
  int length = static_cast<int>(plat::lstrlen(caption));
  plat::ExtTextOut(dc, x, TextTop(dc, client.bottom), plat::ETO_OPAQUE | plat::ETO_CLIPPED, &part,
                   caption, length, nullptr);

  plat::SetRect(&part, filledWidth, 0, client.right, client.bottom);
  SwapColours(dc);  // the rest: highlight-text background, highlight caption
  plat::ExtTextOut(dc, x, TextTop(dc, client.bottom), plat::ETO_OPAQUE | plat::ETO_CLIPPED, &part,
                   caption, length, nullptr);

  SelectSmallFont(dc, oldFont, false);
  plat::EndPaint(window, &paint);
}

void StoreAndRepaint(plat::HWND window, int word, plat::WPARAM value) {
  plat::SetWindowWord(window, word, value);
  plat::InvalidateRect(window, nullptr, 0);
  plat::UpdateWindow(window);  // the owner sees the new value drawn before the call returns
}

}  // namespace

void FormatMeterCaption(char* out) {
  char full[UnzippingTextBytes];
  FormatUnzippingText(walk, full);
  unsigned length = plat::lstrlen(full);
  constexpr unsigned Limit = MeterCaptionBytes - 1;
  if (length <= Limit) {
    plat::lstrcpy(out, full);
    return;
  }
  // Keep the start ("Unzipping " and the name's beginning) and the name's end with its
  // extension: 48 + "..." + 48 characters, each cut moved to a character boundary.
  constexpr unsigned Keep = (Limit - 3) / 2;
  unsigned head = Keep;
  while (head > 0 && IsContinuationByte(full[head])) --head;
  unsigned tail = length - Keep;
  while (tail < length && IsContinuationByte(full[tail])) ++tail;
  unsigned n = 0;
  for (unsigned i = 0; i < head; ++i) out[n++] = full[i];
  out[n++] = '.';
  out[n++] = '.';
  out[n++] = '.';
  for (unsigned i = tail; i < length; ++i) out[n++] = full[i];
  out[n] = 0;
}

plat::HFONT SelectSmallFont(plat::HDC dc, plat::HFONT font, bool select) {
  if (!select) {
    plat::HGDIOBJ small = plat::SelectObject(dc, font);
    if (small) plat::DeleteObject(small);
    return 0;
  }
  plat::HDC screen = plat::CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  plat::LOGFONT logFont = {};
  plat::lstrcpy(logFont.lfFaceName, "Helv");
  logFont.lfHeight = static_cast<int16_t>(plat::GetDeviceCaps(screen, plat::LOGPIXELSY) * SmallFontPoints / -72);
  plat::HFONT small = plat::CreateFontIndirect(&logFont);
  plat::DeleteDC(screen);
  if (!small) return 0;
  return plat::SelectObject(dc, small);
}

void RegisterMeterClass(unsigned instance) {
  plat::WNDCLASS meterClass = {};
  meterClass.style = plat::CS_HREDRAW | plat::CS_VREDRAW;
  meterClass.lpfnWndProc = MeterWindowProc;
  meterClass.cbWndExtra = 4;  // range and position
  meterClass.hInstance = instance;
  meterClass.hCursor = plat::LoadCursor(0, plat::IDC_ARROW);
  meterClass.hbrBackground = 0;  // never erased: the paint covers every pixel
  meterClass.lpszClassName = "Meter";
  plat::RegisterClass(&meterClass);
}

plat::LRESULT MeterWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                              plat::LPARAM lParam) {
  switch (message) {
    case plat::WM_CREATE:
      plat::SendMessage(window, MeterSetRange, InitialRange, 0);
      plat::SendMessage(window, MeterSetPosition, InitialPosition, 0);
      return 0;
    case MeterSetRange:
      StoreAndRepaint(window, RangeWord, wParam);
      return 0;
    case MeterGetRange:
      return plat::GetWindowWord(window, RangeWord);
    case MeterSetPosition:
      StoreAndRepaint(window, PositionWord, wParam);
      return 0;
    case MeterGetPosition:
      return plat::GetWindowWord(window, PositionWord);
    case plat::WM_GETDLGCODE:
      return plat::DLGC_STATIC;
    case plat::WM_PAINT:
      Paint(window);
      return 0;
    default:
      return plat::DefWindowProc(window, message, wParam, lParam);
  }
}
