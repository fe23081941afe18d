// The stub holds the fonts' tables packed: unpacked, they are the very tables the tools link,
// and the start-up unpacks them before the first message box it may show.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "app/stub_main.h"
#include "core/data_path.h"
#include "core/inflate/inflate.h"
#include "package/fonts.h"
#include "package/messages.h"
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
  EXPECT_TRUE(RefilledBy(0xA5, [] {
    UnpackFontTables(walk, winsys::kPackedFontTables, static_cast<uint16_t>(winsys::kPackedFontTablesBytes));
  }));
  // Tables that cannot be had whole are all zero, so that no driver draws with half of them.
  std::vector<uint8_t> cut(winsys::kPackedFontTables, winsys::kPackedFontTables + winsys::kPackedFontTablesBytes / 2);
  for (const auto& [what, packed, bytes] :
       {std::tuple{"none", static_cast<const uint8_t*>(nullptr), uint16_t{0}},
        std::tuple{"cut short", static_cast<const uint8_t*>(cut.data()), static_cast<uint16_t>(cut.size())}}) {
    SCOPED_TRACE(what);
    static const winsys::FontTables zero{};
    EXPECT_FALSE(RefilledBy(0xA5, [&] {
      UnpackFontTables(walk, packed, bytes);
      EXPECT_EQ(std::memcmp(&winsys::fontTables, &zero, sizeof zero), 0);
    }));
  }
}

TEST(FontTables, APackageThatCannotBeOpenedHasNoFontsAndItsTextStillReachesStandardError) {
  // The fonts come from the package's resource block: with the package's open failing there
  // are none (the tables stay as the process started, zero), and the text that says so is
  // written where no fonts are needed.
  uint8_t *window = walk.SlidingWindow, *input = walk.InputBuffer, *output = walk.OutputBuffer;
  char* messages = messageBuffer;
  walk.SlidingWindow = walk.InputBuffer = walk.OutputBuffer = nullptr;
  messageBuffer = nullptr;
  testing::internal::CaptureStderr();
  int code = 0;
  EXPECT_FALSE(RefilledBy(0, [&] {
    FailFileCallAfter(1, FileErrorNotFound, FileCallOpen);
    code = testing_support::RunUnderAbortFrame(walk, [] { InitPackage(walk); });
    FailFileCallAfter(0, FileErrorNotFound);
  }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, testing_support::MessageBoxLine(OwnFileText));
  ReleaseResources();  // what InitPackage took before it failed
  walk.SlidingWindow = window;
  walk.InputBuffer = input;
  walk.OutputBuffer = output;
  messageBuffer = messages;
  run.exitStatus = 0;
}

}  // namespace
