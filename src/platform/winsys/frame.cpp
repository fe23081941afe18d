// The non-client parts of a top-level window, drawn into its canvas: the raised modal frame,
// the title bar (navy while the window is active, grey while a modal window it owns is open)
// with the caption in bold, and the close box at its right end.
#include "winsys.h"

namespace winsys {

using namespace plat;

namespace {
void CanvasFrame(Window* top, const Rect& r, uint32_t topLeft, uint32_t bottomRight) {
  FrameCanvas(top, r, topLeft, bottomRight, Rect{0, 0, top->canvas.width, top->canvas.height});
}

Rect Inset(const Rect& r, int d) { return Rect{r.left + d, r.top + d, r.right - d, r.bottom - d}; }
}  // namespace

void DrawNonClient(Window* top) {
  top->frameInvalid = false;
  int width = top->canvas.width, height = top->canvas.height;
  if (!(top->style & (WS_CAPTION | DS_MODALFRAME))) return;
  Rect r = {0, 0, width, height};
  CanvasFrame(top, r, SysPixel(COLOR_3DLIGHT), SysPixel(COLOR_3DDKSHADOW));
  CanvasFrame(top, Inset(r, 1), SysPixel(COLOR_BTNHIGHLIGHT), SysPixel(COLOR_BTNSHADOW));
  CanvasFrame(top, Inset(r, 2), SysPixel(COLOR_BTNFACE), SysPixel(COLOR_BTNFACE));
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
  CanvasFrame(top, box, SysPixel(COLOR_BTNHIGHLIGHT), SysPixel(COLOR_3DDKSHADOW));
  CanvasFrame(top, Inset(box, 1), SysPixel(COLOR_3DLIGHT), SysPixel(COLOR_BTNSHADOW));
  // The cross: two diagonals, two pixels thick, 8 x 7 pixels in the middle of the box.
  int cx = box.left + 4, cy = box.top + 3;
  for (int i = 0; i < 7; ++i) {
    FillCanvas(top, Rect{cx + i, cy + i, cx + i + 2, cy + i + 1}, SysPixel(COLOR_BTNTEXT));
    FillCanvas(top, Rect{cx + 6 - i, cy + i, cx + 8 - i, cy + i + 1}, SysPixel(COLOR_BTNTEXT));
  }
  MarkDirty(top, Rect{0, 0, width, height});
}

}  // namespace winsys
