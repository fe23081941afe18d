// Test support for the window system: a fixture on the headless driver, a builder of 16-bit
// dialog templates, a script of steps run whenever a loop would wait, and snapshots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"
#include "platform/winsys/headless.h"
#include "png_writer.h"

namespace winsys_test {

using namespace plat;

// Every test starts on the headless driver with an empty window system.
class WinsysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsys::UseDriver(winsys::HeadlessDriver());
    winsys::ResetWindowSystem();
  }
  void TearDown() override { winsys::ResetWindowSystem(); }
};

// ---- Dialog templates -------------------------------------------------------------------
struct Item {
  int id;
  uint8_t predefined;     // 0x80 BUTTON, 0x82 STATIC; 0 = use className
  std::string className;
  uint32_t style;
  int x, y, cx, cy;
  std::string text;
  int iconNumber = -1;    // text as 0xFF and a resource number
};

class TemplateBuilder {
 public:
  TemplateBuilder(uint32_t style, int x, int y, int cx, int cy, std::string caption,
                  int points = 8, std::string face = "MS Sans Serif")
      : style_(style), x_(x), y_(y), cx_(cx), cy_(cy), caption_(std::move(caption)),
        points_(points), face_(std::move(face)) {}
  TemplateBuilder& Add(Item item) {
    items_.push_back(std::move(item));
    return *this;
  }
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> t;
    auto word = [&](int v) {
      t.push_back(static_cast<uint8_t>(v));
      t.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto dword = [&](uint32_t v) {
      word(static_cast<int>(v & 0xFFFF));
      word(static_cast<int>(v >> 16));
    };
    auto str = [&](const std::string& s) {
      t.insert(t.end(), s.begin(), s.end());
      t.push_back(0);
    };
    dword(style_);
    t.push_back(static_cast<uint8_t>(items_.size()));
    word(x_), word(y_), word(cx_), word(cy_);
    t.push_back(0);  // no menu
    t.push_back(0);  // no class
    str(caption_);
    if (style_ & DS_SETFONT) word(points_), str(face_);
    for (const Item& i : items_) {
      word(i.x), word(i.y), word(i.cx), word(i.cy), word(i.id);
      dword(i.style);
      if (i.predefined)
        t.push_back(i.predefined);
      else
        str(i.className);
      if (i.iconNumber >= 0) {
        t.push_back(0xFF);
        word(i.iconNumber);
      } else {
        str(i.text);
      }
      t.push_back(0);  // no creation data
    }
    return t;
  }

 private:
  uint32_t style_;
  int x_, y_, cx_, cy_;
  std::string caption_;
  int points_;
  std::string face_;
  std::vector<Item> items_;
};

constexpr uint8_t kButton = 0x80, kStatic = 0x82;
constexpr uint32_t kDialogStyle = 0x90C800C4;  // popup, visible, caption, sysmenu, modal frame, font, 3-D
constexpr uint32_t kPush = 0x50010000, kDefPush = 0x50010001;

// The layout of the product's main dialog, with the meter's class written "meter".
inline TemplateBuilder MainDialogLayout() {
  TemplateBuilder b(kDialogStyle, 90, 132, 271, 70, "");
  b.Add({1, kButton, "", kDefPush, 215, 6, 50, 14, "&Setup"})
      .Add({2, kButton, "", kPush, 215, 24, 50, 14, "Cancel"})
      .Add({112, kButton, "", kPush, 215, 42, 50, 14, "&About"})
      .Add({101, kStatic, "", 0x50020000, 30, 6, 180, 40, ""})
      .Add({109, kStatic, "", 0x50000002, 30, 50, 180, 8, ""})
      .Add({120, kStatic, "", 0x50000003, 6, 6, 18, 20, "", 120})
      .Add({201, 0, "meter", 0x50800000, 6, 48, 203, 12, ""});
  return b;
}

// ---- Scripts ------------------------------------------------------------------------------
// Steps run one at a time whenever a loop has nothing left to do; each may queue input,
// look at the windows, or both. When the script is exhausted the window system answers for
// nobody (message boxes take their default, dialogs are closed).
class Script {
 public:
  Script() { winsys::SetIdleHook(&Script::Next, this); }
  ~Script() { winsys::SetIdleHook(nullptr, nullptr); }
  Script& Then(std::function<void()> step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  bool Done() const { return steps_.empty(); }

 private:
  static bool Next(void* self) {
    auto* s = static_cast<Script*>(self);
    if (s->steps_.empty()) return false;
    auto step = std::move(s->steps_.front());
    s->steps_.pop_front();
    step();
    return true;
  }
  std::deque<std::function<void()>> steps_;
};

// ---- Snapshots ------------------------------------------------------------------------------
// Writes a window's canvas as PNG into the test's temporary folder, and into
// $OVSE_SNAPSHOT_DIR as well when that is set. Returns the temporary file's path.
inline std::string Snapshot(HWND window, const std::string& name) {
  winsys::Canvas c = winsys::WindowCanvas(window);
  std::string path = ::testing::TempDir() + name;
  EXPECT_TRUE(png::Write(path, c.pixels, c.width, c.height, c.stride));
  if (const char* dir = std::getenv("OVSE_SNAPSHOT_DIR")) {
    EXPECT_TRUE(png::Write(std::string(dir) + "/" + name, c.pixels, c.width, c.height, c.stride));
  }
  return path;
}

inline uint32_t PixelAt(HWND window, int x, int y) {
  winsys::Canvas c = winsys::WindowCanvas(window);
  return c.pixels[y * c.stride + x];
}

// A canvas colour (0x00RRGGBB) of a system colour.
inline uint32_t SysPixel(int index) {
  COLORREF c = GetSysColor(index);
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

}  // namespace winsys_test
