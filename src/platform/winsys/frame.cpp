// The non-client parts of a top-level window, drawn into its canvas: the raised modal frame,
// the title bar (navy while the window is active, grey while a modal window it owns is open)
// with the caption in bold, and the close box at its right end.
#include "winsys.h"

namespace winsys {

using namespace plat;

namespace {
const uint8_t RaisedFrame[4] = {COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT,
                                COLOR_BTNSHADOW};
}  // namespace

void DrawNonClient(Window* top) {
  top->frameInvalid = false;
  int width = top->canvas.width, height = top->canvas.height;
  if (!(top->style & (WS_CAPTION | DS_MODALFRAME))) return;
  Rect all = {0, 0, width, height};
  RaisedCanvas(top, all, RaisedFrame, all);
  FrameCanvas(top, Rect{2, 2, width - 2, height - 2}, COLOR_BTNFACE, COLOR_BTNFACE, all);
  if ((top->style & WS_CAPTION) != WS_CAPTION) return;

  bool active = !(top->style & WS_DISABLED);
  Rect bar = {FrameWidth, FrameWidth, width - FrameWidth, FrameWidth + CaptionHeight - 1};
  FillCanvas(top, bar, SysPixel(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
  FillCanvas(top, Rect{bar.left, bar.bottom, bar.right, bar.bottom + 1}, SysPixel(COLOR_BTNFACE));

  Rect box = {bar.right - 2 - CloseBoxWidth, bar.top + 2, bar.right - 2, bar.top + 2 + CloseBoxHeight};
  const BitmapFont* font = FindFont("MS Sans Serif", 11, true);
  int textTop = bar.top + (bar.bottom - bar.top - GetFontMetrics(font).height) / 2;
  Rect textClip = {bar.left, bar.top, box.left - 2, bar.bottom};
  DrawText(top->canvas, font, bar.left + 4, textTop, top->text,
           static_cast<int>(lstrlen(top->text)),
           SysPixel(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT), textClip);

  FillCanvas(top, box, SysPixel(COLOR_BTNFACE));
  RaisedCanvas(top, box, RaisedButton, all);
  // The cross: two diagonals, two pixels thick, 8 x 7 pixels in the middle of the box.
  int cx = box.left + 4, cy = box.top + 3;
  for (int i = 0; i < 14; ++i) {
    int x = cx + (i < 7 ? i : 13 - i);
    FillCanvas(top, Rect{x, cy + i % 7, x + 2, cy + i % 7 + 1}, SysPixel(COLOR_BTNTEXT));
  }
}

}  // namespace winsys
