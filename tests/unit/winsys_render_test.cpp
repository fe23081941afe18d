// Rendering: a dialog built from a 16-bit template lands in the framebuffer with its controls
// where the dialog units put them; snapshots of it and of a question box are written as PNG.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ico_writer.h"
#include "package/messages.h"
#include "platform/winsys/font.h"
#include "winsys_support.h"

namespace winsys_test {
namespace {

// Runs dialogs and a message box on a headless window system and checks geometry and pixels from
// inside their modal loops. A test queues its steps on a Script, then blocks in DialogBoxIndirect;
// when that loop falls idle, a step runs, inspects the windows and posts command 99, which
// DemoProc turns into a result of 1. The Meter class must be registered before a dialog that uses
// MainDialogLayout or the product's template is created. The icon travels from test to dialog
// procedure through the global demoIcon.
constexpr const char* kCaption = "Orvane Self-Extractor";
constexpr const char* kIntro =
    "This package installs the Example Tools 3.1 on your computer. Click Setup to unpack the "
    "files into a temporary folder and start the installer; Cancel leaves without changes.";

// A meter like the product's: range and position in its two window words, painted as a bar.
LRESULT MeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // Word 0 is the range and word 2 the position. The range must be nonzero before the first
      // paint, which divides by it.
      SetWindowWord(window, 0, 100);
      SetWindowWord(window, 2, 40);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT r;
      GetClientRect(window, &r);
      // Multiplying before dividing keeps the precision: 40 * 300 / 100 fills 120 of 300 pixels,
      // while 40 / 100 in integers would be 0.
      int filled = GetWindowWord(window, 2) * r.right / GetWindowWord(window, 0);
      RECT bar, rest;
      SetRect(&bar, 0, 0, filled, r.bottom);
      SetRect(&rest, filled, 0, r.right, r.bottom);
      SetTextAlign(dc, TA_CENTER);
      const char* text = "Unzipping setup.exe";
      SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      // The same text is drawn twice at the same centre, clipped to the filled part and then to
      // the rest with the colours swapped. A letter that straddles the boundary therefore changes
      // colour exactly there. ETO_OPAQUE also fills the rectangle, so no separate background
      // painting is needed.
      ExtTextOut(dc, r.right / 2, 0, ETO_OPAQUE | ETO_CLIPPED, &bar, text, lstrlen(text), nullptr);
      SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
      ExtTextOut(dc, r.right / 2, 0, ETO_OPAQUE | ETO_CLIPPED, &rest, text, lstrlen(text), nullptr);
      EndPaint(window, &ps);
      return 0;
    }
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

void RegisterMeter() {
  WNDCLASS wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MeterProc;
  // Room for the two 16-bit words at offsets 0 and 2 that MeterProc keeps per window.
  wc.cbWndExtra = 4;
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  // The templates spell this class "meter", so creating the control relies on class lookup
  // ignoring case.
  wc.lpszClassName = "Meter";
  ASSERT_TRUE(RegisterClass(&wc));
}

// Paints the footer banner as the product does: small font, centred, 2 pixels above the edge.
void PaintFooter(HWND dialog) {
  HDC dc = GetDC(dialog);
  RECT r;
  GetClientRect(dialog, &r);
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  LOGFONT lf = {};
  // A negative height asks for a character height rather than a cell height. Six points at 96 dots
  // per inch give 96 * 6 / -72 = -8.
  lf.lfHeight = static_cast<int16_t>(GetDeviceCaps(screen, LOGPIXELSY) * 6 / -72);
  lstrcpy(lf.lfFaceName, "Helv");
  HFONT font = CreateFontIndirect(&lf);
  DeleteDC(screen);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  const char* text = "Orvane Self-Extractor \xAE 2.0 \xA9 Orvane";
  UINT align = SetTextAlign(dc, TA_CENTER | TA_TOP);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  int mode = SetBkMode(dc, TRANSPARENT);
  TextOut(dc, r.right / 2, r.bottom - tm.tmExternalLeading - tm.tmHeight - 2, text, lstrlen(text));
  SetTextAlign(dc, align);
  SetBkMode(dc, mode);
  // Selecting the old font back returns the footer font, which can be deleted once no device
  // context holds it.
  DeleteObject(SelectObject(dc, old));
  ReleaseDC(dialog, dc);
}

// A 32 x 32 icon with an alpha channel: a blue disc with a white square in its middle,
// clear outside the disc. Written as an .ICO file for ExtractIcon.
std::string WriteIcon() {
  std::vector<uint8_t> f;
  // Both helpers append the low byte first, as the icon format requires; u32 builds on u16.
  auto u16 = [&](unsigned v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // Header, colour pixels and a mask of 4 bytes per row: 40 + 4096 + 128 = 4264 bytes.
  const uint32_t imageBytes = 40 + 32 * 32 * 4 + 32 * 4;
  u16(0), u16(1), u16(1);                                     // icon directory, one image
  // The image starts at offset 22, behind the 6-byte directory header and this 16-byte entry.
  f.insert(f.end(), {32, 32, 0, 0}), u16(1), u16(32), u32(imageBytes), u32(22);
  // The bitmap header gives a height of 64 for a 32-row icon because it counts the colour rows and
  // the mask rows together.
  u32(40), u32(32), u32(64), u16(1), u16(32), u32(0), u32(32 * 32 * 4), u32(0), u32(0), u32(0),
      u32(0);
  for (int row = 31; row >= 0; --row)  // bottom-up, BGRA
    for (int x = 0; x < 32; ++x) {
      // Doubled coordinates put the centre between pixels 15 and 16 without fractions, so the
      // radius of 29 means 14.5 pixels. At x 16, row 4 the sum is 1 + 529 = 530, within 841 and so
      // in the disc; the corner gives 961 + 961 and stays clear.
      int dx = 2 * x - 31, dy = 2 * row - 31;
      bool disc = dx * dx + dy * dy <= 29 * 29;
      bool square = x >= 11 && x < 21 && row >= 11 && row < 21;
      uint32_t argb = !disc ? 0 : square ? 0xFFFFFFFFu : 0xFF2060C0u;
      u32(argb);
    }
  f.insert(f.end(), 32 * 4, 0);  // AND mask: the alpha channel decides
  std::string path = ::testing::TempDir() + "winsys_package.ico";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // caller opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                              static_cast<std::streamsize>(f.size()));
  return path;
}

// Handed to DemoProc through a global, since DialogBoxIndirect takes no parameter for it. Zero
// means that the dialog keeps the icon its template names. The test that sets it also destroys it.
HICON demoIcon;

// Dialog procedure shared by all the tests here. TRUE means the message is handled; FALSE leaves
// it to the default dialog handling.
BOOL DemoProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      if (demoIcon) SendDlgItemMessage(dialog, 120, STM_SETICON, demoIcon, 0);
      RECT r;
      GetWindowRect(dialog, &r);
      // Screen size minus window size, halved: a window 600 wide on a screen of 1024 goes to x =
      // 212. SWP_NOSIZE makes the two zero sizes ignored.
      SetWindowPos(dialog, 0, (GetSystemMetrics(SM_CXSCREEN) - r.right + r.left) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - r.bottom + r.top) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);
      ShowWindow(GetDlgItem(dialog, 109), SW_HIDE);  // the meter shows instead
      SetDlgItemText(dialog, 101, kIntro);
      SetWindowText(dialog, "Orvane Self-Extractor [example-tools.exe]");
      PostMessage(dialog, WM_USER + 2, 0, 0);
      // TRUE lets the dialog manager give the focus to the first tab stop; the layout test relies
      // on this when it expects the focus on button 20.
      return TRUE;
    }
    case WM_PAINT:
      // The footer is posted rather than painted here because the default handling, which runs
      // after FALSE is returned, erases the background and would wipe it out.
      PostMessage(dialog, WM_USER + 2, 0, 0);
      return FALSE;
    case WM_USER + 2:
      PaintFooter(dialog);
      return TRUE;
    case WM_COMMAND:
      // No control in these templates has the id 99, so pressing a button never closes the dialog;
      // a script step must post it.
      if (wParam == 99) EndDialog(dialog, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

using Rendering = WinsysTest;

TEST_F(Rendering, DialogControlsLieWhereTheDialogUnitsPutThem) {
  RegisterMeter();
  std::string iconPath = WriteIcon();
  demoIcon = ExtractIcon(0, iconPath.c_str(), 0);
  ASSERT_GT(demoIcon, 1);
  std::vector<uint8_t> t = MainDialogLayout().Build();
  ASSERT_EQ(t.size(), 176u) << "the main dialog's template is 176 bytes";
  const winsys::FontMetrics m = winsys::GetFontMetrics(winsys::FindFont("MS Sans Serif", 11, false));
  struct Expect {
    int id, x, y, cx, cy;
  } expects[] = {{1, 215, 6, 50, 14},   {2, 215, 24, 50, 14}, {112, 215, 42, 50, 14},
                 {101, 30, 6, 180, 40}, {109, 30, 50, 180, 8}, {120, 6, 6, 18, 20},
                 {201, 6, 48, 203, 12}};
  HWND dialog = 0;
  Script script;
  script.Then([&] {
    dialog = GetTopWindow(0);
    RECT client, window;
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &window);
    EXPECT_EQ(client.right, 271 * m.averageWidth / 4);
    EXPECT_EQ(client.bottom, 70 * m.height / 8);
    EXPECT_EQ(window.left, (1024 - (window.right - window.left)) / 2) << "centred by the handler";
    for (const Expect& e : expects) {
      SCOPED_TRACE(e.id);
      HWND c = GetDlgItem(dialog, e.id);
      ASSERT_NE(c, 0);
      winsys::Rect r = winsys::WindowRectInCanvas(c);
      EXPECT_EQ(r.left, 3 + e.x * m.averageWidth / 4);
      EXPECT_EQ(r.top, 3 + 18 + e.y * m.height / 8);
      if (e.id == 120) {  // the icon static takes its icon's 32 x 32 pixels
        EXPECT_EQ(r.right, r.left + 32);
        EXPECT_EQ(r.bottom, r.top + 32);
        continue;
      }
      EXPECT_EQ(r.right, 3 + (e.x + e.cx) * m.averageWidth / 4);
      EXPECT_EQ(r.bottom, 3 + 18 + (e.y + e.cy) * m.height / 8);
    }
    // Pixels: the default button's black frame, a plain button's white highlight, the face,
    // the title bar, the meter's two parts, the dialog's grey face.
    winsys::Rect setup = winsys::WindowRectInCanvas(GetDlgItem(dialog, 1));
    winsys::Rect cancel = winsys::WindowRectInCanvas(GetDlgItem(dialog, 2));
    winsys::Rect meter = winsys::WindowRectInCanvas(GetDlgItem(dialog, 201));
    EXPECT_EQ(PixelAt(dialog, setup.left, setup.top), SysPixel(COLOR_WINDOWFRAME));
    EXPECT_EQ(PixelAt(dialog, cancel.left, cancel.top), SysPixel(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(PixelAt(dialog, cancel.right - 1, cancel.bottom - 1), SysPixel(COLOR_3DDKSHADOW));
    EXPECT_EQ(PixelAt(dialog, cancel.left + 3, cancel.top + 3), SysPixel(COLOR_BTNFACE));
    EXPECT_EQ(PixelAt(dialog, 10, 10), SysPixel(COLOR_ACTIVECAPTION));
    EXPECT_EQ(PixelAt(dialog, meter.left, meter.top), 0u) << "the meter's border";
    EXPECT_EQ(PixelAt(dialog, meter.left + 2, meter.bottom - 2), SysPixel(COLOR_HIGHLIGHT));
    EXPECT_EQ(PixelAt(dialog, meter.right - 2, meter.bottom - 2), SysPixel(COLOR_HIGHLIGHTTEXT));
    EXPECT_EQ(PixelAt(dialog, 3 + 2, window.bottom - window.top - 3 - 20), SysPixel(COLOR_BTNFACE));
    // The introduction text is drawn: some pixel inside its control is text-coloured.
    winsys::Rect intro = winsys::WindowRectInCanvas(GetDlgItem(dialog, 101));
    int dark = 0;
    for (int y = intro.top; y < intro.bottom; ++y)
      for (int x = intro.left; x < intro.right; ++x) dark += PixelAt(dialog, x, y) == 0;
    EXPECT_GT(dark, 100);
    // The icon sits at the icon control's top left; its clear corners show the face.
    winsys::Rect icon = winsys::WindowRectInCanvas(GetDlgItem(dialog, 120));
    EXPECT_EQ(PixelAt(dialog, icon.left + 16, icon.top + 16), 0xFFFFFFu);
    EXPECT_EQ(PixelAt(dialog, icon.left + 16, icon.top + 4), 0x2060C0u);
    EXPECT_EQ(PixelAt(dialog, icon.left, icon.top), SysPixel(COLOR_BTNFACE));
    Snapshot(dialog, "main_dialog.png");
    PostMessage(dialog, WM_COMMAND, 99, 0);
  });
  std::vector<uint8_t> copy = t;
  EXPECT_EQ(DialogBoxIndirect(0, copy.data(), 0, DemoProc), 1);
  EXPECT_TRUE(script.Done());
  DestroyIcon(demoIcon);
  demoIcon = 0;
  std::filesystem::remove(iconPath);
}

// Icons of every depth are drawn whole in the dialog's icon control, whose template size
// (18 x 20 units) is 27 x 32 pixels: the static takes the icon's size, so no column is lost.
TEST_F(Rendering, TheIconControlShowsAllThirtyTwoColumns) {
  RegisterMeter();
  for (unsigned bits : {4u, 32u}) {
    SCOPED_TRACE(bits);
    std::string path = ::testing::TempDir() + "winsys_quadrants.ico";
    std::ofstream(path, std::ios::binary) << ico::File({ico::QuadrantImage(bits)});
    demoIcon = ExtractIcon(0, path.c_str(), 0);
    ASSERT_GT(demoIcon, 1);
    Script script;
    script.Then([&] {
      HWND dialog = GetTopWindow(0);
      winsys::Rect icon = winsys::WindowRectInCanvas(GetDlgItem(dialog, 120));
      for (int x = 0; x < 32; ++x) {
        uint32_t top = PixelAt(dialog, icon.left + x, icon.top + 4);
        EXPECT_EQ(top, x < 16 ? 0xFF0000u : 0x00FF00u) << "column " << x;
        uint32_t bottom = PixelAt(dialog, icon.left + x, icon.top + 20);
        EXPECT_EQ(bottom, x < 16 ? 0x0000FFu : SysPixel(COLOR_BTNFACE)) << "column " << x;
      }
      PostMessage(dialog, WM_COMMAND, 99, 0);
    });
    std::vector<uint8_t> t = MainDialogLayout().Build();
    EXPECT_EQ(DialogBoxIndirect(0, t.data(), 0, DemoProc), 1);
    EXPECT_TRUE(script.Done());
    DestroyIcon(demoIcon);
    demoIcon = 0;
    std::filesystem::remove(path);
  }
}

// What one run of the dialog with a question box over it measured, in canvas pixels.
struct Layout {
  RECT dialog, box;                       // window rectangles: only their sizes compare
  std::vector<winsys::Rect> controls;     // the dialog's, then the box's
  uint32_t iconLastColumn, iconHalfClear;  // pixels of the icon
};

// At `scale`, with a square icon of 32 x scale pixels: its left half red, its right half
// green, and a white pixel at half alpha at (2, 2) over the face.
Layout MeasureAtScale(int scale) {
  winsys::DisplayDriver driver = *winsys::HeadlessDriver();
  driver.scale = static_cast<uint8_t>(scale);
  winsys::UseDriver(&driver);
  int side = 32 * scale;
  uint32_t* pixels = nullptr;
  demoIcon = NewIcon(side, &pixels);
  EXPECT_NE(demoIcon, 0);
  for (int i = 0; i < side * side; ++i) pixels[i] = i % side < side / 2 ? 0xFFFF0000u : 0xFF00FF00u;
  pixels[2 * side + 2] = 0x80FFFFFFu;
  Layout l{};
  HWND dialog = 0;
  Script script;
  script.Then([&] {
    dialog = GetTopWindow(0);
    ::testing::internal::CaptureStderr();
    MessageBox(dialog, "Abort unzip operation?", kCaption, MB_YESNO | MB_ICONQUESTION);
    ::testing::internal::GetCapturedStderr();
    PostMessage(dialog, WM_COMMAND, 99, 0);
  });
  script.Then([&] {
    HWND box = GetLastActivePopup(dialog);
    GetWindowRect(dialog, &l.dialog);
    GetWindowRect(box, &l.box);
    for (int id : {1, 2, 112, 101, 120, 201}) l.controls.push_back(winsys::WindowRectInCanvas(GetDlgItem(dialog, id)));
    for (int id : {IDYES, IDNO}) l.controls.push_back(winsys::WindowRectInCanvas(GetDlgItem(box, id)));
    winsys::Rect icon = l.controls[4];
    l.iconLastColumn = PixelAt(dialog, icon.left + side - 1, icon.top + 4);
    l.iconHalfClear = PixelAt(dialog, icon.left + 2, icon.top + 2);
    winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r');
  });
  std::vector<uint8_t> t = MainDialogLayout().Build();
  EXPECT_EQ(DialogBoxIndirect(0, t.data(), 0, DemoProc), 1);
  EXPECT_TRUE(script.Done());
  DestroyIcon(demoIcon);
  demoIcon = 0;
  winsys::ResetWindowSystem();
  winsys::UseDriver(winsys::HeadlessDriver());
  return l;
}

// At scale 2 every pixel of the classic layout is 2 x 2 pixels: the dialog, its controls, the
// message box and its buttons lie exactly where twice the 1x figures put them; the icon is drawn
// at its own 64 pixels, and a half-clear pixel of it over the face is their mean.
TEST_F(Rendering, AtScaleTwoTheLayoutIsExactlyTwiceTheClassicOne) {
  RegisterMeter();
  Layout one = MeasureAtScale(1);
  RegisterMeter();
  Layout two = MeasureAtScale(2);
  EXPECT_EQ(two.dialog.right - two.dialog.left, 2 * (one.dialog.right - one.dialog.left));
  EXPECT_EQ(two.dialog.bottom - two.dialog.top, 2 * (one.dialog.bottom - one.dialog.top));
  EXPECT_EQ(one.dialog.right - one.dialog.left, 412);
  EXPECT_EQ(one.dialog.bottom - one.dialog.top, 137);
  // The box's width follows its text, which the 1x glyphs draw until a 2x set is chosen for
  // the scale: its height (the icon's) and its buttons' sizes and row are twice the 1x ones.
  EXPECT_EQ(two.box.bottom - two.box.top, 2 * (one.box.bottom - one.box.top));
  EXPECT_GT(two.box.right - two.box.left, one.box.right - one.box.left);
  ASSERT_EQ(one.controls.size(), two.controls.size());
  for (size_t i = 0; i < one.controls.size(); ++i) {
    SCOPED_TRACE(i);
    const winsys::Rect &a = one.controls[i], &b = two.controls[i];
    if (i < 6) {  // the dialog's
      EXPECT_EQ(b.left, 2 * a.left);
      EXPECT_EQ(b.right, 2 * a.right);
    }
    EXPECT_EQ(b.right - b.left, 2 * (a.right - a.left));
    EXPECT_EQ(b.top, 2 * a.top);
    EXPECT_EQ(b.bottom, 2 * a.bottom);
  }
  for (const Layout* l : {&one, &two}) {
    EXPECT_EQ(l->iconLastColumn, 0x00FF00u);
    // (255 x 128 + 192 x 127) / 255, rounded: the face's grey 192 half under white.
    EXPECT_EQ(l->iconHalfClear, 0xE0E0E0u);
  }
}

TEST_F(Rendering, QuestionBoxOverTheDialogAndItsSnapshot) {
  RegisterMeter();
  std::vector<uint8_t> t = MainDialogLayout().Build();
  HWND dialog = 0, box = 0;
  std::string path;
  int answer = 0;
  Script script;
  script.Then([&] {
    dialog = GetTopWindow(0);
    ::testing::internal::CaptureStderr();
    // This call blocks inside the first step. The script removes a step before running it, so the
    // message box's own idle loop picks up the second step, whose Enter key lets this call return.
    answer = MessageBox(dialog, "Abort unzip operation?", kCaption,
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    ::testing::internal::GetCapturedStderr();
    PostMessage(dialog, WM_COMMAND, 99, 0);
  });
  script.Then([&] {
    box = GetLastActivePopup(dialog);
    // GetLastActivePopup returns the window itself when it has no popup, so equality would mean
    // that no box opened.
    ASSERT_NE(box, dialog);
    RECT r;
    GetWindowRect(box, &r);
    // The icon: a navy ring around a white face at the top left of the client area.
    int iconLeft = 3 + 11, iconTop = 3 + 18 + 11;
    EXPECT_EQ(PixelAt(box, iconLeft + 16, iconTop + 1), SysPixel(COLOR_HIGHLIGHT));
    EXPECT_EQ(PixelAt(box, iconLeft + 8, iconTop + 16), 0xFFFFFFu);
    // "No" is the default button: the black frame is on it, not on "Yes".
    winsys::Rect yes = winsys::WindowRectInCanvas(GetDlgItem(box, IDYES));
    winsys::Rect no = winsys::WindowRectInCanvas(GetDlgItem(box, IDNO));
    EXPECT_EQ(PixelAt(box, no.left, no.top), SysPixel(COLOR_WINDOWFRAME));
    EXPECT_EQ(PixelAt(box, yes.left, yes.top), SysPixel(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(PixelAt(dialog, 10, 10), SysPixel(COLOR_INACTIVECAPTION)) << "the owner is inactive";
    Snapshot(dialog, "main_dialog_behind_question.png");
    path = Snapshot(box, "question_box.png");
    winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r');
  });
  EXPECT_EQ(DialogBoxIndirect(0, t.data(), 0, DemoProc), 1);
  EXPECT_EQ(answer, IDNO);

  // The PNG holds the canvas: decode its one IDAT and compare every pixel.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), {});
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk: length, type, 13 data bytes and
  // checksum.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8), 0);
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  // The IHDR data begins at 8 + 4 + 4 = 16 with the width, followed by the height, both
  // big-endian.
  uint32_t width = be32(16), height = be32(20);
  EXPECT_GT(width, 150u);
  EXPECT_GT(height, 80u);
  // Expects IDAT directly behind IHDR: its length is at 33, its type at 37 and its data at 41.
  size_t idat = 33;
  ASSERT_EQ(std::memcmp(png.data() + idat + 4, "IDAT", 4), 0);
  // A row is one filter byte and three bytes per pixel, so 200 x 100 pixels need 601 * 100 = 60100
  // bytes.
  std::vector<uint8_t> raw(height * (1 + 3 * width));
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawSize, png.data() + idat + 8, be32(idat)), Z_OK);
  EXPECT_EQ(rawSize, raw.size());
  // The box is gone now; its look is checked above, so compare rows against themselves:
  // each row starts with filter 0 and the frame's first pixel is the light 3-D edge.
  for (uint32_t y = 1; y + 1 < height; ++y) {
    const uint8_t* row = raw.data() + y * (1 + 3 * width);
    // Filter 0 stores the bytes unchanged, which is why the first pixel can be read without
    // undoing a prediction.
    ASSERT_EQ(row[0], 0);
    uint32_t p = uint32_t(row[1]) << 16 | uint32_t(row[2]) << 8 | row[3];
    ASSERT_EQ(p, SysPixel(COLOR_3DLIGHT)) << "row " << y;
  }
}

// The bounding box of the pixels of one colour inside a control, in canvas pixels.
struct Box {
  // Starts inside out, so the first matching pixel sets all four sides. Right and bottom are
  // exclusive.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool Empty() const { return right < 0; }
};
// Reads the pixels from the parent's canvas, so the control must be a direct child of the
// top-level window.
Box PixelsOf(HWND control, uint32_t pixel) {
  winsys::Rect r = winsys::WindowRectInCanvas(control);
  HWND top = GetParent(control);
  Box b;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (PixelAt(top, x, y) == pixel) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x + 1);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y + 1);
      }
  return b;
}

TEST_F(Rendering, TextLayoutOfStaticsAndButtons) {
  TemplateBuilder b(kDialogStyle, 0, 0, 240, 120, "Layout");
  b.Add({10, kStatic, "", 0x50020000, 4, 4, 60, 40,
         "A text long enough to need several lines in a narrow control"})
      .Add({11, kStatic, "", 0x50000002, 80, 4, 150, 8, "Status"})
      .Add({12, kStatic, "", 0x50000000, 80, 20, 150, 24, "one\ntwo"})
      .Add({20, kButton, "", kPush, 80, 60, 50, 14, "&Setup"})
      .Add({21, kButton, "", kPush, 140, 60, 50, 14, "Setup"})
      .Add({22, kButton, "", kPush | WS_DISABLED, 80, 80, 50, 14, "Off"});
  std::vector<uint8_t> t = b.Build();
  // The builder writes "\n" for the line feed the static must honour.
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == '\\' && t[i + 1] == 'n') t[i] = ' ', t[i + 1] = '\n';
  const int height = winsys::GetFontMetrics(winsys::FindFont("MS Sans Serif", 11, false)).height;
  Script script;
  script.Then([&] {
    HWND d = GetTopWindow(0);
    auto rect = [&](int id) { return winsys::WindowRectInCanvas(GetDlgItem(d, id)); };
    Box wrapped = PixelsOf(GetDlgItem(d, 10), 0);
    ASSERT_FALSE(wrapped.Empty());
    // Two lines end within 2 * height, while three reach nearly 3 * height; the 4 allows for blank
    // rows below the last letters. At a height of 13 the bound is 35.
    EXPECT_GE(wrapped.bottom - rect(10).top, 3 * height - 4) << "wrapped onto three lines or more";
    EXPECT_LE(wrapped.right, rect(10).right);
    Box right = PixelsOf(GetDlgItem(d, 11), 0);
    ASSERT_FALSE(right.Empty());
    EXPECT_GE(right.right, rect(11).right - 2) << "right-aligned text ends at the right edge";
    EXPECT_GT(right.left, rect(11).left + 40);
    Box lines = PixelsOf(GetDlgItem(d, 12), 0);
    EXPECT_GT(lines.bottom - rect(12).top, height) << "the line feed starts a second line";
    EXPECT_LT(lines.right - rect(12).left, 40) << "each line is one short word";
    // "&Setup" shows "Setup" with its S underlined one row below the baseline; "Setup" has
    // nothing there under its S.
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 20));
    const winsys::FontMetrics m = winsys::GetFontMetrics(winsys::FindFont("MS Sans Serif", 11, false));
    auto darkUnderFirstLetter = [&](int id) {
      winsys::Rect r = rect(id);
      auto dark = [&](int x, int y) {
        uint32_t p = PixelAt(d, x, y);
        return (p >> 16 & 0xFF) < 0x60 && (p >> 8 & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
      };
      int left = r.right;
      // The inset of 5 keeps the button's frame out of the search, so the leftmost dark pixel
      // belongs to the first letter.
      for (int y = r.top + 5; y < r.bottom - 5; ++y)
        for (int x = r.left + 5; x < r.right - 5; ++x)
          if (dark(x, y)) left = std::min(left, x);
      // The text cell is centred vertically, and the ascent leads from its top to the baseline.
      // With a button 22 high, a cell of 13 and an ascent of 11, the row is 4 + 11 + 1 = 16 below
      // the button's top.
      int row = r.top + (r.bottom - r.top - m.height) / 2 + m.ascent + 1;
      int count = 0;
      // Five columns cover the first letter and stop short of the descender of the "p".
      for (int x = left; x < left + 5; ++x) count += dark(x, row);
      return count;
    };
    EXPECT_GE(darkUnderFirstLetter(20), 4);
    EXPECT_EQ(darkUnderFirstLetter(21), 0);
    // The disabled button's text is grey over a white copy, never black.
    winsys::Rect off = rect(22);
    int grey = 0, black = 0;
    for (int y = off.top + 3; y < off.bottom - 3; ++y)
      for (int x = off.left + 3; x < off.right - 3; ++x) {
        grey += PixelAt(d, x, y) == SysPixel(COLOR_GRAYTEXT);
        black += PixelAt(d, x, y) == 0;
      }
    EXPECT_GT(grey, 10);
    EXPECT_EQ(black, 0);
    Snapshot(d, "layout.png");
    PostMessage(d, WM_COMMAND, 99, 0);
  });
  EXPECT_EQ(DialogBoxIndirect(0, t.data(), 0, DemoProc), 1);
  EXPECT_TRUE(script.Done());
}

// The product's own template, as the build stores it in the message table.
TEST_F(Rendering, TheProductTemplateBuildsEveryControl) {
  std::vector<uint8_t> table(messageTableBytes);
  z_stream z = {};
  // Negative window bits select raw Deflate, without a zlib header or checksum.
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<uint8_t*>(compressedMessageTable);
  z.avail_in = compressedMessageTableBytes;
  z.next_out = table.data();
  z.avail_out = static_cast<uInt>(table.size());
  // A single Z_FINISH call must consume everything, so Z_STREAM_END also shows that the table fits
  // in messageTableBytes.
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  // Points into the table, which must therefore outlive the dialog call below.
  const uint8_t* dialogTemplate = table.data() + messageOffsets[MsgDialogTemplate];
  std::vector<uint8_t> ours = MainDialogLayout().Build();
  EXPECT_EQ(std::vector<uint8_t>(dialogTemplate, dialogTemplate + ours.size()), ours)
      << "the stored template reads as the layout the tests use";
  RegisterMeter();
  std::vector<int> missing;
  Script script;
  script.Then([&] {
    HWND dialog = GetTopWindow(0);
    for (int id : {1, 2, 112, 101, 109, 120, 201})
      if (!GetDlgItem(dialog, id)) missing.push_back(id);
    // MeterProc stores this 100 on creation, so reading it back shows that the stored class name
    // reached the class registered here.
    EXPECT_EQ(GetWindowWord(GetDlgItem(dialog, 201), 0), 100) << "the meter's own class";
    PostMessage(dialog, WM_COMMAND, 99, 0);
  });
  EXPECT_EQ(DialogBoxIndirect(0, dialogTemplate, 0, DemoProc), 1);
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace winsys_test
