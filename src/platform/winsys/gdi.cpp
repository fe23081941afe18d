// Drawing: device contexts (8), fonts (8 besides the system font), text output with
// alignment, opaque and clipped rectangles, colours and the system palette, cursors and
// icons; and the fills, frames and text layout the controls and the frame painter share.
// A device context draws into its window's top-level canvas, clipped to the window's client
// area; a context made with CreateDC ("DISPLAY") only answers questions.
#include "winsys.h"

namespace winsys {

using namespace plat;

// Keeps the drawing state of the windowing layer in small fixed tables and turns client-area
// drawing requests into pixels in a top-level window's canvas. A context or font handle is a table
// position plus an offset, so lookups check the range and whether the slot is taken before using
// it. Drawing goes from the handle to its window, shifts client coordinates by the window's origin
// in the canvas, clips, writes pixels and marks the touched area dirty. Contexts come from
// BeginPaint, GetDC or CreateDC and must be given back, or the table runs full and new requests
// get 0.
CursorShape cursorShape = CursorShape::Arrow;

namespace {
constexpr int MaxDCs = 8;
constexpr int MaxFonts = 8;
// Handle 0x100 has no slot; 0x101 to 0x108 stand for fonts[0] to fonts[7], hence the "- SystemFont
// - 1" wherever a handle is looked up.
constexpr HFONT SystemFont = 0x100;  // fonts are 0x101 onwards
// Character height at scale 1; FontOf multiplies it by the current scale.
constexpr int SystemFontHeight = 11;

struct DeviceContext {
  bool used;
  HWND window;  // 0 for the screen context
  HFONT font;
  COLORREF textColor, bkColor;
  int bkMode;
  UINT align;
};
DeviceContext dcs[MaxDCs];

// Points at glyph data the table does not own: freeing a slot clears the pointer and nothing else,
// and two slots may name the same font.
const BitmapFont* fonts[MaxFonts];  // nullptr = free
HCURSOR currentCursor = IDC_ARROW;

// The classic palette: light grey faces, white highlights, grey shadows, navy selection. The
// system colours name one of its eight colours each (a byte a colour rather than four).
const COLORREF paletteColors[] = {RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),
                                  RGB(128, 128, 128), RGB(255, 255, 255), RGB(0, 0, 0),
                                  RGB(223, 223, 223), RGB(255, 255, 225)};
// The names are indices into paletteColors, so both lists must keep the same order.
enum : uint8_t { Grey, Teal, Navy, Dark, White, Black, Light, Tip };
// Indexed by the COLOR_ number: entry 15 is Grey, which paletteColors turns into RGB(192, 192,
// 192). Inserting an entry would shift the meaning of those behind it.
const uint8_t sysColors[] = {Grey,  Teal,  Navy,  Dark,  Grey, White, Black, Black, Black,
                             White, Grey,  Grey,  Dark,  Navy, White, Grey,  Dark,  Dark,
                             Black, Grey,  White, Black, Light, Black, Tip};
constexpr int SysColorCount = sizeof sysColors / sizeof sysColors[0];

// Handles are slot number plus one, so 0 can mean "none". Null comes back for 0, for a number
// above MaxDCs and for a slot already released; callers turn that into their failure value.
DeviceContext* DC(HDC dc) {
  if (dc == 0 || dc > MaxDCs || !dcs[dc - 1].used) return nullptr;
  return &dcs[dc - 1];
}

HDC NewDC(HWND window) {
  for (int i = 0; i < MaxDCs; ++i)
    if (!dcs[i].used) {
      // The whole record is rewritten, so a reused slot carries over no font, colour or alignment
      // from its previous holder.
      dcs[i] = DeviceContext{true, window, SystemFont, RGB(0, 0, 0), RGB(255, 255, 255),
                             OPAQUE, TA_LEFT | TA_TOP};
      return static_cast<HDC>(i + 1);
    }
  return 0;
}

// The result can be empty or inverted when r lies outside the client area; FillCanvas and
// TextClient test for that before drawing.
Rect ToCanvas(const Window* w, const RECT& r) {
  return Intersect(ClientToCanvas(w, r), ClientRectInCanvas(w));
}

// Length of the UTF-8 character at `at`: its first byte plus the continuation bytes (10xxxxxx)
// behind it, so C3 A9 gives 2. It is at least 1, which keeps loops that step by it moving, and
// does not run past `bytes`.
int CharBytes(const char* text, int at, int bytes) {
  int n = 1;
  while (at + n < bytes && (static_cast<uint8_t>(text[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Widths in pixels of `font`, or with no font in the terminal's cells (a wide character two,
// a combining mark none).
int Measure(const BitmapFont* font, const char* text, int bytes) {
  if (font) return TextWidth(font, text, bytes);
  int cells = 0;
  for (int at = 0; at < bytes;) cells += CharacterCells(text, bytes, &at);
  return cells;
}
}  // namespace

// Copies the label without its markers: "Save &As" gives "Save As" with *underline 5, "A && B"
// gives "A & B" with -1. `out` must have room for WindowTextBytes; longer text is cut to leave
// space for the terminating zero. Without `prefix`, ampersands are copied like other characters.
int StripMnemonic(const char* text, int bytes, char* out, int* underline, bool prefix) {
  int n = 0;
  *underline = -1;
  for (int i = 0; i < bytes && n < WindowTextBytes - 1; ++i) {
    // An ampersand in the last position marks nothing and is copied as it stands.
    if (prefix && text[i] == '&' && i + 1 < bytes) {
      ++i;
      if (text[i] != '&' && *underline < 0) *underline = n;
    }
    out[n++] = text[i];
  }
  out[n] = 0;
  return n;
}

// A handle of 0, the system font's or a deleted font's falls back to the system font. The scale is
// read on each such call, so the fallback follows a later change of scale, while a font in a slot
// stays the one it was created with.
const BitmapFont* FontOf(HFONT font) {
  if (font > SystemFont && font <= SystemFont + MaxFonts && fonts[font - SystemFont - 1])
    return fonts[font - SystemFont - 1];
  return FindFont("MS Sans Serif", SystemFontHeight * FontScale(), false);
}

// Controls draw in the font of their top-level window, not one of their own.
const BitmapFont* WindowFont(const Window* w) {
  const Window* top = TopLevelOf(const_cast<Window*>(w));
  return FontOf(top ? top->font : 0);
}

// Rectangles that do not meet give an inverted result rather than a zero one: {0,0,5,5} with
// {8,0,9,5} is {8,0,5,5}. Test left >= right or top >= bottom before using it.
Rect Intersect(Rect a, const Rect& b) {
  if (b.left > a.left) a.left = b.left;
  if (b.top > a.top) a.top = b.top;
  if (b.right < a.right) a.right = b.right;
  if (b.bottom < a.bottom) a.bottom = b.bottom;
  return a;
}

// Grows to the bounding box of both. An empty r still counts: {0,0,0,0} would pull the corner to
// the origin.
void Unite(Rect* into, const Rect& r) {
  if (r.left < into->left) into->left = r.left;
  if (r.top < into->top) into->top = r.top;
  if (r.right > into->right) into->right = r.right;
  if (r.bottom > into->bottom) into->bottom = r.bottom;
}

// A COLORREF holds red in its low byte, a canvas pixel holds blue there, so the outer two bytes
// swap: navy, 0x800000, becomes 0x000080.
uint32_t PixelOf(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }
uint32_t SysPixel(int index) { return PixelOf(GetSysColor(index)); }

void FillCanvas(Window* top, const Rect& r0, uint32_t pixel) {
  // Clipping to the canvas here is what lets callers pass rectangles that hang over its edges.
  Rect r = Intersect(r0, Rect{0, 0, top->canvas.width, top->canvas.height});
  if (r.left >= r.right || r.top >= r.bottom) return;
  for (int y = r.top; y < r.bottom; ++y) {
    // The stride counts pixels, not bytes, as the pointer is to 32-bit values.
    uint32_t* row = top->canvas.pixels + y * top->canvas.stride;
    for (int x = r.left; x < r.right; ++x) row[x] = pixel;
  }
  MarkDirty(top, r);
}

void FrameCanvas(Window* top, const Rect& r, int topLeft, int bottomRight, const Rect& clip) {
  int s = displayScale;  // the edges' thickness
  // Top and left come first, bottom and right are painted over them, so the top-right and
  // bottom-left corners end up in the bottomRight colour.
  const Rect edges[4] = {{r.left, r.top, r.right, r.top + s}, {r.left, r.top, r.left + s, r.bottom},
                         {r.left, r.bottom - s, r.right, r.bottom},
                         {r.right - s, r.top, r.right, r.bottom}};
  for (int i = 0; i < 4; ++i)
    FillCanvas(top, Intersect(edges[i], clip), SysPixel(i < 2 ? topLeft : bottomRight));
}

// Two nested rings, each displayScale thick. `colors` holds outer top-left, outer bottom-right,
// inner top-left, inner bottom-right.
void RaisedCanvas(Window* top, const Rect& r, const uint8_t colors[4], const Rect& clip) {
  FrameCanvas(top, r, colors[0], colors[1], clip);
  int s = displayScale;
  FrameCanvas(top, Rect{r.left + s, r.top + s, r.right - s, r.bottom - s}, colors[2], colors[3],
              clip);
}

void FillClient(Window* w, const RECT& r, uint32_t pixel) {
  if (Window* top = TopLevelOf(w)) FillCanvas(top, ToCanvas(w, r), pixel);
}

Rect ClientToCanvas(const Window* w, const RECT& r) {
  POINT o = ClientOriginInCanvas(w);
  return Rect{o.x + r.left, o.y + r.top, o.x + r.right, o.y + r.bottom};
}

void FrameClient(Window* w, const RECT& r, int topLeft, int bottomRight) {
  // The rectangle goes in unclipped with the clip beside it: an edge outside the client area then
  // disappears instead of being drawn along the client's border.
  if (Window* top = TopLevelOf(w))
    FrameCanvas(top, ClientToCanvas(w, r), topLeft, bottomRight, ClientRectInCanvas(w));
}

void TextClient(Window* w, const BitmapFont* font, int x, int y, const char* text, int bytes,
                uint32_t pixel, const RECT* clip) {
  Window* top = TopLevelOf(w);
  if (!top || !font || bytes <= 0) return;
  int cx, cy;
  ClientSize(w, &cx, &cy);
  // Without a clip the whole client area serves as one; a given clip is still cut to the client
  // area.
  Rect c = ToCanvas(w, clip ? *clip : RECT{0, 0, cx, cy});
  if (c.left >= c.right || c.top >= c.bottom) return;
  POINT o = ClientOriginInCanvas(w);
  DrawText(top->canvas, font, o.x + x, o.y + y, text, bytes, pixel, c);
  // Marks the whole clip area, not just the text's box, so a tight clip keeps the dirty area
  // small.
  MarkDirty(top, c);
}

void DrawIconClient(Window* w, int x, int y, HICON icon) {
  const IconImage* image = GetIconImage(icon);
  Window* top = TopLevelOf(w);
  if (!image || !top) return;
  POINT o = ClientOriginInCanvas(w);
  Rect clip = ClientRectInCanvas(w);
  // Each pixel over what lies under it by its alpha (an icon without an alpha channel has
  // only opaque and clear pixels).
  for (int iy = 0; iy < image->height; ++iy)
    for (int ix = 0; ix < image->width; ++ix) {
      int px = o.x + x + ix, py = o.y + y + iy;
      uint32_t src = image->pixels[iy * image->width + ix], alpha = src >> 24;
      if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) continue;
      uint32_t& dst = top->canvas.pixels[py * top->canvas.stride + px];
      uint32_t mixed = 0;
      // Blends one colour channel per turn, with 127 added to round to nearest: source 255 at
      // alpha 128 over 0 gives (32640 + 127) / 255 = 128. Alpha 0 leaves the channel as it was,
      // 255 replaces it.
      for (int shift = 0; shift < 24; shift += 8)
        mixed |= (((src >> shift & 0xFF) * alpha + (dst >> shift & 0xFF) * (255 - alpha) + 127) / 255)
                 << shift;
      dst = mixed;
    }
  MarkDirty(top, clip);
}

// Splits text into lines of byte offset and length, at most maxLines, and returns their number.
// The width is in pixels, or in terminal cells when font is null. "aaa bbb ccc" at 5 cells
// overflows at the second "b" and goes back to the blank at 3, giving {0,3}; at 7 cells "aaa bbb"
// fits exactly and gives {0,7}.
int WrapText(const BitmapFont* font, const char* text, int width, Line* lines, int maxLines) {
  int len = static_cast<int>(lstrlen(text));
  int count = 0;
  for (int pos = 0; pos < len && count < maxLines;) {
    int end = pos;
    while (end < len && text[end] != '\n') ++end;
    int start = pos;
    // The body runs once even for an empty paragraph, so two line feeds in a row keep their blank
    // line.
    do {
      int i = start, lastSpace = -1;
      while (i < end) {
        int next = i + CharBytes(text, i, end);
        // The first character of a line is taken even when it is too wide; otherwise the line
        // would be empty and the loop would not advance.
        if (i > start && Measure(font, text + start, next - start) > width) break;
        if (text[i] == ' ') lastSpace = i;
        i = next;
      }
      int lineEnd = i, resume = i;
      if (i < end && text[i] == ' ') {
        resume = i + 1;  // the line ends right before a blank
      } else if (i < end && lastSpace > start) {
        lineEnd = lastSpace;  // break after the last word that fits
        resume = lastSpace + 1;
      }
      // Trailing blanks, and the carriage return of a CR LF pair, are left out of the length but
      // not out of the position where the next line resumes.
      int shown = lineEnd;
      while (shown > start && (text[shown - 1] == '\r' || text[shown - 1] == ' ')) --shown;
      lines[count++] = Line{start, shown - start};
      // Blanks at a wrap are swallowed, while those that open a paragraph stay as indentation.
      start = resume;
      while (start < end && text[start] == ' ') ++start;
    } while (start < end && count < maxLines);
    // Steps over the line feed. pos equals len just when the feed was the last character; a last
    // paragraph without one leaves pos at len + 1.
    pos = end + 1;
    // A text that ends with a line feed ends with an empty line, as the feed asks for one.
    if (pos == len && count < maxLines) lines[count++] = Line{pos, 0};
  }
  return count;
}

int MnemonicTextWidth(const BitmapFont* font, const char* text, int bytes, bool prefix) {
  char plain[WindowTextBytes];
  int underline;
  int n = StripMnemonic(text, bytes, plain, &underline, prefix);
  return TextWidth(font, plain, n);
}

void DrawMnemonicText(Window* w, const BitmapFont* font, int x, int y, const char* text,
                      int bytes, uint32_t pixel, const RECT* clip, bool prefix) {
  char plain[WindowTextBytes];
  int underline;
  int n = StripMnemonic(text, bytes, plain, &underline, prefix);
  TextClient(w, font, x, y, plain, n, pixel, clip);
  if (underline < 0 || underline >= n) return;
  int left = x + TextWidth(font, plain, underline);
  // Measures the whole UTF-8 character, so an accented mnemonic is underlined in full.
  int right = left + TextWidth(font, plain + underline, CharBytes(plain, underline, n));
  int baseline = y + GetFontMetrics(font).ascent + 1;
  RECT line = {left, baseline, right, baseline + 1};
  // FillClient knows the client area but not this clip, so the underline has to be cut here.
  if (clip) {
    if (line.top < clip->top || line.top >= clip->bottom) return;
    if (line.left < clip->left) line.left = clip->left;
    if (line.right > clip->right) line.right = clip->right;
  }
  FillClient(w, line, pixel);
}

// Returns the character after the first single ampersand, with a to z raised to capitals: "E&xit"
// gives 'X'. The result is 0 when there is no marker or nothing follows it.
char MnemonicOf(const char* text) {
  for (; *text; ++text)
    if (text[0] == '&') {
      if (text[1] != '&') {
        char c = text[1];
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      }
      // Skips the second half of "&&", which would otherwise be read as a marker.
      ++text;
    }
  return 0;
}

void ResetGdi() {
  for (DeviceContext& d : dcs) d.used = false;
  for (const BitmapFont*& f : fonts) f = nullptr;
  currentCursor = IDC_ARROW;
  cursorShape = CursorShape::Arrow;
}

}  // namespace winsys

namespace plat {
using namespace winsys;

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  Window* w = Get(window);
  *paint = PAINTSTRUCT{0, FALSE, RECT{0, 0, 0, 0}};
  if (!w) return 0;
  HDC dc = NewDC(window);
  paint->hdc = dc;
  // The paint rectangle is the whole client area; no smaller update region is kept.
  GetClientRect(window, &paint->rcPaint);
  w->invalid = false;
  bool erase = w->paintErase || w->erase;
  // Cleared before the message goes out, so an erase request made while it is handled survives for
  // the next paint.
  w->paintErase = w->erase = false;
  // fErase tells the painter that the background is still to be done: the window returned 0 to
  // WM_ERASEBKGND.
  if (erase && dc) paint->fErase = SendMessage(window, WM_ERASEBKGND, dc, 0) == 0;
  return dc;
}

void EndPaint(HWND window, const PAINTSTRUCT* paint) { ReleaseDC(window, paint->hdc); }

HDC GetDC(HWND window) { return Get(window) ? NewDC(window) : 0; }

// The window argument plays no part; the handle alone names the slot.
int ReleaseDC(HWND, HDC dc) {
  DeviceContext* d = DC(dc);
  if (!d) return 0;
  d->used = false;
  return 1;
}

HDC CreateDC(const char* driver, const char*, const char*, const void*) {
  return driver && lstrcmpi(driver, "DISPLAY") == 0 ? NewDC(0) : 0;
}

BOOL DeleteDC(HDC dc) { return ReleaseDC(0, dc); }

int GetDeviceCaps(HDC, int index) {
  // Gives 96 at scale 1 and 192 at scale 2, whatever the context; other indices give 0.
  return index == LOGPIXELSY || index == 88 /* LOGPIXELSX */ ? 96 * FontScale() : 0;
}

HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) return 0;
  // The sign is dropped, so -11 and 11 ask for the same font.
  int height = font->lfHeight < 0 ? -font->lfHeight : font->lfHeight;
  const BitmapFont* f = FindFont(font->lfFaceName, height, font->lfWeight >= 600);
  if (!f) return 0;
  for (int i = 0; i < MaxFonts; ++i)
    if (!fonts[i]) {
      fonts[i] = f;
      return static_cast<HFONT>(SystemFont + 1 + i);
    }
  return 0;
}

// Takes fonts and nothing else. Returns the font held before, for the caller to select again
// later, or 0 with the context unchanged.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DeviceContext* d = DC(dc);
  bool isFont = object == SystemFont ||
                (object > SystemFont && object <= SystemFont + MaxFonts &&
                 fonts[object - SystemFont - 1]);
  if (!d || !isFont) return 0;
  HGDIOBJ old = d->font;
  d->font = object;
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (object <= SystemFont || object > SystemFont + MaxFonts || !fonts[object - SystemFont - 1])
    return FALSE;
  fonts[object - SystemFont - 1] = nullptr;
  // A context that still holds it draws with the system font from now on.
  for (DeviceContext& d : dcs)
    if (d.used && d.font == object) d.font = SystemFont;
  return TRUE;
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
  DeviceContext* d = DC(dc);
  if (!d || !tm) return FALSE;
  FontMetrics m = GetFontMetrics(FontOf(d->font));
  *tm = TEXTMETRIC{m.height, m.ascent, m.descent, m.internalLeading, m.externalLeading,
                   m.averageWidth, m.maxWidth};
  return TRUE;
}

uint32_t GetTextExtent(HDC dc, const char* text, int count) {
  DeviceContext* d = DC(dc);
  if (!d || !text) return 0;
  const BitmapFont* f = FontOf(d->font);
  // Width in the low word, height in the high word: 40 by 13 pixels is 0x000D0028.
  return static_cast<uint32_t>(MAKELONG(static_cast<unsigned>(TextWidth(f, text, count)),
                                        static_cast<unsigned>(GetFontMetrics(f).height)));
}

BOOL TextOut(HDC dc, int x, int y, const char* text, int count) {
  return ExtTextOut(dc, x, y, 0, nullptr, text, count, nullptr);
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text,
                int count, const int*) {
  DeviceContext* d = DC(dc);
  if (!d) return FALSE;
  Window* w = Get(d->window);
  if (!w) return TRUE;  // the screen context has nothing to draw on
  // A window of the program's own class (the meter) draws its text itself; the text is kept as
  // its window text too, which is how a text screen shows it.
  if (w->role == Role::Plain && w->classIndex > StaticClass && text && count >= 0)
    lstrcpyn(w->text, text, count < WindowTextBytes ? count + 1 : WindowTextBytes);
  const BitmapFont* f = FontOf(d->font);
  FontMetrics m = GetFontMetrics(f);
  // With no text the width is 0, yet an opaque rectangle below is still filled.
  int width = text && count > 0 ? TextWidth(f, text, count) : 0;
  // TA_CENTER contains the bit of TA_RIGHT, so it is compared in full and tested first. A 40-pixel
  // text at x = 100 starts at 80 when centred, at 60 when right-aligned.
  if ((d->align & TA_CENTER) == TA_CENTER)
    x -= width / 2;
  else if (d->align & TA_RIGHT)
    x -= width;
  // Text is always aligned by its top (TA_TOP), the only vertical alignment window.h offers.
  const RECT* clip = (options & ETO_CLIPPED) ? rect : nullptr;
  // An opaque rectangle takes the place of the box behind the text, even in OPAQUE mode; the two
  // are not both filled.
  if ((options & ETO_OPAQUE) && rect) {
    FillClient(w, *rect, PixelOf(d->bkColor));
  } else if (d->bkMode == OPAQUE && width) {
    RECT box = {x, y, x + width, y + m.height};
    if (clip) {
      if (box.left < clip->left) box.left = clip->left;
      if (box.top < clip->top) box.top = clip->top;
      if (box.right > clip->right) box.right = clip->right;
      if (box.bottom > clip->bottom) box.bottom = clip->bottom;
    }
    if (box.left < box.right && box.top < box.bottom) FillClient(w, box, PixelOf(d->bkColor));
  }
  if (width) TextClient(w, f, x, y, text, count, PixelOf(d->textColor), clip);
  return TRUE;
}

UINT SetTextAlign(HDC dc, UINT align) {
  DeviceContext* d = DC(dc);
  if (!d) return 0;
  UINT old = d->align;
  d->align = align;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  DeviceContext* d = DC(dc);
  if (!d) return 0;
  // Black is also 0, so a returned 0 does not by itself tell a bad handle from a black text
  // colour.
  COLORREF old = d->textColor;
  d->textColor = color;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  DeviceContext* d = DC(dc);
  if (!d) return 0;
  COLORREF old = d->bkColor;
  d->bkColor = color;
  return old;
}

COLORREF GetBkColor(HDC dc) {
  DeviceContext* d = DC(dc);
  return d ? d->bkColor : 0;
}

int SetBkMode(HDC dc, int mode) {
  DeviceContext* d = DC(dc);
  if (!d) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

COLORREF GetSysColor(int index) {
  // An index outside the table gives 0, which is black.
  return index >= 0 && index < SysColorCount ? paletteColors[sysColors[index]] : 0;
}

void SetRect(RECT* rect, int left, int top, int right, int bottom) {
  *rect = RECT{left, top, right, bottom};
}

HCURSOR LoadCursor(HINSTANCE instance, unsigned id) {
  // The two predefined cursors use their own id as handle; a request naming a module instance gets
  // 0.
  return instance == 0 && (id == IDC_ARROW || id == IDC_WAIT) ? static_cast<HCURSOR>(id) : 0;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = currentCursor;
  currentCursor = cursor;
  // The driver learns the shape when the queue runs dry, so that the class cursor put back
  // on a move and the hourglass set right after it do not flicker.
  cursorShape = cursor == IDC_WAIT ? CursorShape::Wait : CursorShape::Arrow;
  return old;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  DeviceContext* d = DC(dc);
  Window* w = d ? Get(d->window) : nullptr;
  if (!w || !GetIconImage(icon)) return FALSE;
  DrawIconClient(w, x, y, icon);
  return TRUE;
}

}  // namespace plat
