// Shows a window through the x11 display driver and prints what arrives, one line per event,
// for tests/e2e/test_x11.py. Prints "driver headless" and ends when the driver cannot open
// (no libX11, no display), as the window system would fall back.
//
//   x11_probe window [title]   a 320 x 120 window, centred, with text in both fonts and a red
//                              marker; keys: 'm' moves it to (40, 50) and retitles it
//                              "Moved ©", 'w' shows the watch cursor, 'n' opens a second
//                              window "Second" and 'd' closes it again; ends on Close
//   x11_probe dialog           a dialog through the window system (probe_dialog.cpp)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winsys/display.h"
#include "platform/winsys/font.h"

namespace {

const char* KindName(winsys::EventKind kind) {
  switch (kind) {
    case winsys::EventKind::Expose: return "Expose";
    case winsys::EventKind::MouseMove: return "MouseMove";
    case winsys::EventKind::ButtonDown: return "ButtonDown";
    case winsys::EventKind::ButtonUp: return "ButtonUp";
    case winsys::EventKind::ButtonDoubleClick: return "ButtonDoubleClick";
    case winsys::EventKind::KeyDown: return "KeyDown";
    case winsys::EventKind::KeyUp: return "KeyUp";
    case winsys::EventKind::Close: return "Close";
    default: return "None";
  }
}

void Fill(winsys::Canvas& c, winsys::Rect r, uint32_t color) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) c.pixels[y * c.stride + x] = color;
}

void Text(winsys::Canvas& c, const winsys::BitmapFont* font, int x, int y, const char* text) {
  winsys::DrawText(c, font, x, y, text, int(std::strlen(text)), 0x000000,
                   winsys::Rect{0, 0, c.width, c.height});
}

int ShowWindow(const char* title) {
  const winsys::DisplayDriver* driver = winsys::OpenX11Driver();
  if (!driver) {
    std::puts("driver headless");
    return 0;
  }
  std::printf("driver %s can-ask %d\n", driver->name, driver->CanAsk() ? 1 : 0);
  int screenWidth = 0, screenHeight = 0;
  driver->ScreenSize(&screenWidth, &screenHeight);
  std::printf("screen %d %d\n", screenWidth, screenHeight);

  constexpr int kWidth = 320, kHeight = 120;
  std::vector<uint32_t> pixels(kWidth * kHeight);
  winsys::Canvas canvas{pixels.data(), kWidth, kHeight, kWidth};
  Fill(canvas, {0, 0, kWidth, kHeight}, 0xC0C0C0);
  Fill(canvas, {10, 90, 60, 110}, 0xFF0000);  // a marker the test finds in the screenshot
  const winsys::BitmapFont* dialogFont = winsys::FindFont("MS Sans Serif", -11, false);
  const winsys::BitmapFont* smallFont = winsys::FindFont("Helv", -8, false);
  Text(canvas, dialogFont, 8, 8, "Orvane Self-Extractor \xC2\xA9 \xC2\xAE \xC3\x84\xC3\xB6");
  Text(canvas, winsys::FindFont("MS Sans Serif", -11, true), 8, 28, "&Setup  Cancel  &About");
  Text(canvas, smallFont, 8, 50, "Unzipping readme.txt \xC2\xA9 1997");

  const int x = (screenWidth - kWidth) / 2, y = (screenHeight - kHeight) / 2;
  const int window = driver->CreateWindow(title, x, y, kWidth, kHeight);
  if (!window) {
    std::puts("no window");
    return 1;
  }
  std::printf("window %d at %d %d size %d %d\n", window, x, y, kWidth, kHeight);
  driver->Show(window, true);
  std::fflush(stdout);

  bool ready = false;
  int second = 0;
  for (;;) {
    winsys::DisplayEvent e;
    if (!driver->NextEvent(&e, 60000)) {  // a guard against a test that hangs, not a measure
      std::puts("timeout");
      return 2;
    }
    std::printf("event %s window %d x %d y %d key 0x%02X text 0x%02X mods %d\n",
                KindName(e.kind), e.window, e.x, e.y, e.key, e.text, e.modifiers);
    if (e.kind == winsys::EventKind::Expose) {
      driver->Present(e.window, canvas, winsys::Rect{0, 0, kWidth, kHeight});
      if (!ready) std::puts("ready");
      ready = true;
    } else if (e.kind == winsys::EventKind::KeyDown && e.key == 'M') {
      driver->Move(window, 40, 50);
      driver->SetTitle(window, "Moved \xC2\xA9");
      std::puts("moved");
    } else if (e.kind == winsys::EventKind::KeyDown && e.key == 'W') {
      driver->SetCursor(window, winsys::CursorShape::Wait);
      std::puts("cursor wait");
    } else if (e.kind == winsys::EventKind::KeyDown && e.key == 'N' && !second) {
      second = driver->CreateWindow("Second", 10, 10, 100, 40);
      driver->Show(second, true);
      std::printf("second %d\n", second);
    } else if (e.kind == winsys::EventKind::KeyDown && e.key == 'D' && second) {
      driver->DestroyWindow(second);
      second = 0;
      std::puts("second closed");
    } else if (e.kind == winsys::EventKind::Close) {
      driver->DestroyWindow(window);
      std::puts("closed");
      return 0;
    }
    std::fflush(stdout);
  }
}

}  // namespace

int ShowDialog();

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "window") return ShowWindow(argc > 2 ? argv[2] : "OVSE probe \xC2\xA9");
  if (mode == "dialog") return ShowDialog();
  std::fprintf(stderr, "usage: x11_probe window [title] | dialog\n");
  return 64;
}
