// The stub holds the fonts' tables packed: unpacked, they are the very tables the tools link,
// and the start-up unpacks them before the first message box it may show.
#include <gtest/gtest.h>

#include <cstring>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "app/stub_main.h"
#include "core/data_path.h"
#include "core/inflate/inflate.h"
#include "package/fonts.h"
#include "package/startup.h"
#include "platform/fileio.h"
#include "platform/winsys/font_format.h"
#include "test_support.h"

namespace {

// Fills fontTables with `fill`, runs body, and tells whether fontTables then held the tools'
// tables again; the tables are put back either way.
template <typename Body>
bool RefilledBy(uint8_t fill, Body body) {
  static winsys::FontTables tools;
  tools = winsys::fontTables;
  std::memset(&winsys::fontTables, fill, sizeof winsys::fontTables);
  body();
  const bool same = std::memcmp(&winsys::fontTables, &tools, sizeof tools) == 0;
  winsys::fontTables = tools;
  return same;
}

TEST(FontTables, UnpackedTheyAreTheToolsTables) {
  EXPECT_LT(winsys::kPackedFontTablesBytes, sizeof winsys::fontTables);
  EXPECT_TRUE(RefilledBy(0xA5, [] { UnpackFontTables(walk); }));
}

TEST(FontTables, StartUpUnpacksThemBeforeThePackageIsOpened) {
  // The package's open fails: the header-corrupt box is the first thing shown, and it must
  // already have the fonts to be drawn with. Emptied (zero) tables draw nothing, safely.
  uint8_t *window = walk.SlidingWindow, *input = walk.InputBuffer, *output = walk.OutputBuffer;
  walk.SlidingWindow = walk.InputBuffer = walk.OutputBuffer = nullptr;
  testing::internal::CaptureStderr();
  int code = 0;
  EXPECT_TRUE(RefilledBy(0, [&] {
    FailFileCallAfter(1, FileErrorNotFound, FileCallOpen);
    code = testing_support::RunUnderAbortFrame(walk, [] { InitPackage(walk); });
    FailFileCallAfter(0, FileErrorNotFound);
  }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find(HeaderCorruptText), std::string::npos) << err;
  ReleaseResources();  // what InitPackage took before it failed
  walk.SlidingWindow = window;
  walk.InputBuffer = input;
  walk.OutputBuffer = output;
  run.exitStatus = 0;
}

}  // namespace
