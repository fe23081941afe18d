// The progress meter: its two words, its paint (filled and unfilled parts, 16-bit arithmetic,
// the caption over both) and the shortening of a long caption.
#include <cstring>
#include <string>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "package/sfx_header.h"
#include "package/startup.h"
#include "ui/job_events.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "platform/winsys/winsys.h"
#include "winsys_support.h"

namespace {

using namespace plat;
using winsys_test::SysPixel;

class Meter : public winsys_test::WinsysTest {
 protected:
  void SetUp() override {
    WinsysTest::SetUp();
    RegisterMeterClass(1);
    WNDCLASS host = {};
    host.lpfnWndProc = DefWindowProc;
    host.hbrBackground = COLOR_BTNFACE + 1;
    host.lpszClassName = "MeterTestHost";
    RegisterClass(&host);
    std::strcpy(walk.EntryPathAnsi, "folder\\sub\\report.txt");
  }
  void TearDown() override {
    walk.EntryPathAnsi[0] = 0;
    WinsysTest::TearDown();
  }
  // A meter without border of the given client size in a plain top-level window.
  HWND Make(int width, int height) {
    host_ = CreateWindow("MeterTestHost", "", WS_POPUP | WS_VISIBLE, 0, 0, width + 20, height + 20,
                         0, 0, 1, nullptr);
    // The class name as the dialog template writes it: class names match without case.
    return CreateWindow("meter", "", WS_CHILD | WS_VISIBLE, 10, 10, width, height, host_, 201, 1,
                        nullptr);
  }
  // The meter's client pixel (x, y) in its top-level canvas.
  static uint32_t At(HWND meter, int x, int y) {
    winsys::Rect r = winsys::WindowRectInCanvas(meter);
    return winsys_test::PixelAt(meter, r.left + x, r.top + y);
  }
  HWND host_ = 0;
};

TEST_F(Meter, WordsAnswerWhatWasSetWithoutClamping) {
  HWND m = Make(200, 24);
  ASSERT_NE(m, 0);
  EXPECT_EQ(SendMessage(m, MeterGetRange, 0, 0), 100);
  EXPECT_EQ(SendMessage(m, MeterGetPosition, 0, 0), 50);
  for (WPARAM v : {0, 7, 100, 300, 65535}) {
    SendMessage(m, MeterSetRange, v, 0);
    SendMessage(m, MeterSetPosition, static_cast<WPARAM>(v + 1), 0);
    EXPECT_EQ(SendMessage(m, MeterGetRange, 0, 0), v);
    EXPECT_EQ(SendMessage(m, MeterGetPosition, 0, 0), static_cast<WPARAM>(v + 1));
  }
  EXPECT_EQ(SendMessage(m, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}

// The job's progress on the meter: the percentage of the header's total, only while the meter
// is the progress display, painted once, and not again before MeterPaceMs have passed since
// the meter last moved.
TEST_F(Meter, ShowProgressSetsThePercentageOfTheTotalWhileShown) {
  struct Case {
    const char* name;
    bool visible;
    uint32_t total;
    uint32_t done;
    WPARAM position;  // afterwards; 50 is the meter's own start
  };
  const Case cases[] = {
      {"a quarter", true, 262144, 65536, 25},
      {"percentage truncated", true, 196608, 65536, 33},
      {"product above 32 bits", true, 200000001, 100000000, 49},
      {"no total counts as done", true, 0, 65536, 100},
      {"far above the total: held to 16 bits", true, 1, 100000, 0xFFFF},
      {"hidden meter: left alone", false, 131072, 131072, 50},
  };
  for (const Case& c : cases) {
    HWND m = Make(200, 24);
    ASSERT_NE(m, 0);
    uint32_t total = c.total;
    progressTotal = &total;
    run.dialogWindow = host_;
    meterVisible = c.visible;
    for (MSG msg; PeekMessage(&msg, 0, 0, 0, PM_REMOVE);) DispatchMessage(&msg);  // painted as made
    meterMovedAt = GetTickCount() - MeterPaceMs;  // due
    ShowProgress(c.done);
    EXPECT_EQ(SendMessage(m, MeterGetPosition, 0, 0), c.position) << c.name;
    // Drawn before ShowProgress returned: nothing is left to paint it a second time.
    EXPECT_FALSE(winsys::Get(m)->invalid) << c.name;
    DestroyWindow(host_);
  }

  // Within the pace the meter stays where it is; the moment the pace has passed it moves.
  HWND m = Make(200, 24);
  uint32_t total = 100;
  progressTotal = &total;
  run.dialogWindow = host_;
  meterVisible = true;
  uint32_t before = GetTickCount();
  meterMovedAt = before;
  ShowProgress(30);
  bool withinPace = GetTickCount() - before < MeterPaceMs;
  if (withinPace) {
    EXPECT_EQ(SendMessage(m, MeterGetPosition, 0, 0), 50);
  }
  meterMovedAt = GetTickCount() - MeterPaceMs;
  ShowProgress(40);
  EXPECT_EQ(SendMessage(m, MeterGetPosition, 0, 0), 40);
  ShowProgress(60);  // just moved: within the pace whatever the clock does next
  if (GetTickCount() - meterMovedAt < MeterPaceMs) {
    EXPECT_EQ(SendMessage(m, MeterGetPosition, 0, 0), 40);
  }
  DestroyWindow(host_);
  progressTotal = &sfxHeader.totalSize;
  run.dialogWindow = 0;
  meterVisible = false;
}

// A Zip64 package's total passes 32 bits: its high byte is in the header, and the bytes done
// count in 64 bits past 4 GiB.
TEST_F(Meter, TotalsAndCountsPast4GiB) {
  SfxHeader& header = const_cast<SfxHeader&>(sfxHeader);
  const SfxHeader saved = header;
  progressTotal = &sfxHeader.totalSize;
  header.totalSize = 0x40000000u;  // with the high byte 1: 5 GiB
  header.totalSizeHigh = 1;
  struct Case {
    uint64_t done;
    int position;
  } cases[] = {{0, 0}, {0x40000000u, 20}, {0xA0000000u, 50}, {0x100000000u, 80}, {0x140000000u, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressPercent(c.done), c.position) << c.done;
    HWND m = Make(200, 24);
    ASSERT_NE(m, 0);
    run.dialogWindow = host_;
    meterVisible = true;
    meterMovedAt = GetTickCount() - MeterPaceMs;
    ShowProgress(c.done);
    EXPECT_EQ(SendMessage(m, MeterGetPosition, 0, 0), c.position) << c.done;
    DestroyWindow(host_);
  }
  header = saved;
  run.dialogWindow = 0;
  meterVisible = false;
}

TEST_F(Meter, PaintsTheFilledShareAtOnce) {
  struct Case {
    WPARAM range, position;
    int width;
    int filled;  // pixels in the highlight colour, from the left
  } cases[] = {
      {100, 0, 200, 0},
      {100, 50, 200, 100},
      {100, 100, 200, 200},
      {0, 50, 200, 0},      // a range of 0 paints an empty bar
      {3, 1, 200, 66},      // the quotient is truncated
      {100, 100, 700, 44},  // position x width wraps at 65536 before the division
  };
  const int height = 24;
  const uint32_t filled = SysPixel(COLOR_HIGHLIGHT), rest = SysPixel(COLOR_HIGHLIGHTTEXT);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range << " " << c.position << " " << c.width);
    winsys::ResetWindowSystem();
    SetUp();
    HWND m = Make(c.width, height);
    SendMessage(m, MeterSetRange, c.range, 0);
    SendMessage(m, MeterSetPosition, c.position, 0);  // no message loop: drawn before it returns
    int wrong = 0;
    for (int x = 0; x < c.width; ++x)
      for (int y : {0, height - 2, height - 1})
        wrong += At(m, x, y) != (x < c.filled ? filled : rest);
    EXPECT_EQ(wrong, 0);
    // The caption is drawn over both parts, in the other part's colour.
    int textOnFilled = 0, textOnRest = 0;
    for (int y = 0; y < height / 2 + 4; ++y)
      for (int x = 0; x < c.width; ++x) {
        uint32_t p = At(m, x, y);
        if (x < c.filled && p != filled) ++textOnFilled;
        if (x >= c.filled && p != rest) ++textOnRest;
      }
    // The caption is centred: an empty bar shows it only on the rest, a full one only on the
    // fill, and a half-filled one on both.
    if (c.filled == 0 || c.filled == c.width || c.filled == c.width / 2) {
      EXPECT_EQ(textOnFilled > 0, c.filled > 0);
      EXPECT_EQ(textOnRest > 0, c.filled < c.width);
    }
    if (c.position == 50 && c.range == 100)
      winsys_test::Snapshot(host_, "meter-half.png");
  }
}

TEST_F(Meter, ALongCaptionKeepsItsStartAndItsEnd) {
  char out[MeterCaptionBytes];
  FormatMeterCaption(out);
  EXPECT_STREQ(out, "Unzipping report.txt");

  std::string name = "d\\" + std::string(60, 'a') + std::string(40, 'b') + "-end.dat";
  std::strcpy(walk.EntryPathAnsi, name.c_str());
  FormatMeterCaption(out);
  std::string caption = out;
  EXPECT_EQ(caption.size(), 99u);
  EXPECT_EQ(caption.rfind("Unzipping aaaa", 0), 0u);
  EXPECT_EQ(caption.substr(caption.size() - 8), "-end.dat");
  EXPECT_NE(caption.find("..."), std::string::npos);

  // Two-byte characters: the cuts never split one.
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xC3\xA9";  // é
  std::strcpy(walk.EntryPathAnsi, wide.c_str());
  FormatMeterCaption(out);
  caption = out;
  EXPECT_LE(caption.size(), 99u);
  size_t dots = caption.find("...");
  ASSERT_NE(dots, std::string::npos);
  auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  EXPECT_TRUE(isLead(caption[dots + 3]));
  EXPECT_EQ(static_cast<unsigned char>(caption[dots - 1]), 0xA9);
}

}  // namespace
