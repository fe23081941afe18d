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
  int s = displayScale;
  FrameCanvas(top, Rect{2 * s, 2 * s, width - 2 * s, height - 2 * s}, COLOR_BTNFACE, COLOR_BTNFACE, all);
  if ((top->style & WS_CAPTION) != WS_CAPTION) return;

  bool active = !(top->style & WS_DISABLED);
  int f = FrameWidth * s;
  Rect bar = {f, f, width - f, f + (CaptionHeight - 1) * s};
  FillCanvas(top, bar, SysPixel(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
  FillCanvas(top, Rect{bar.left, bar.bottom, bar.right, bar.bottom + s}, SysPixel(COLOR_BTNFACE));

  Rect box = {bar.right - (2 + CloseBoxWidth) * s, bar.top + 2 * s, bar.right - 2 * s,
              bar.top + (2 + CloseBoxHeight) * s};
  const BitmapFont* font = FindFont("MS Sans Serif", 11, true);
  int textTop = bar.top + (bar.bottom - bar.top - GetFontMetrics(font).height) / 2;
  Rect textClip = {bar.left, bar.top, box.left - 2 * s, bar.bottom};
  DrawText(top->canvas, font, bar.left + 4 * s, textTop, top->text,
           static_cast<int>(lstrlen(top->text)),
           SysPixel(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT), textClip);

  FillCanvas(top, box, SysPixel(COLOR_BTNFACE));
  RaisedCanvas(top, box, RaisedButton, all);
  // The cross: two diagonals, two pixels thick, 8 x 7 pixels in the middle of the box (at 1x).
  int cx = box.left + 4 * s, cy = box.top + 3 * s;
  for (int i = 0; i < 14; ++i) {
    int x = cx + (i < 7 ? i : 13 - i) * s, y = cy + i % 7 * s;
    FillCanvas(top, Rect{x, y, x + 2 * s, y + s}, SysPixel(COLOR_BTNTEXT));
  }
}

}  // namespace winsys
