// StubMain in process, on the headless window system, with the test program's own (empty)
// package header: a dialog that cannot be made ends the run as a failure with one line on
// standard error, where a dialog that can runs as usual (no /AUTO and nobody to ask: the
// hint, then Cancel).
#include <gtest/gtest.h>

#include <string>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "app/stub_main.h"
#include "core/inflate/inflate.h"
#include "package/messages.h"
#include "package/startup.h"
#include "winsys_support.h"

namespace {

using namespace plat;

struct Case {
  const char* label;
  bool fillWindowTable;  // leave no window for the dialog
  int status;
  std::string stderrLine;  // the message shown, as its line on standard error
};

TEST(StubMain, ADialogThatCannotBeMadeIsAFailureToldOnStandardError) {
  const Case cases[] = {
      {"windows left", false, ExitCancelled, MessageText(MsgUnattendedHint)},
      {"no window left", true, ExitFailureShown, MessageText(MsgNoDialog)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    winsys::UseDriver(winsys::HeadlessDriver());
    winsys::ResetWindowSystem();
    if (c.fillWindowTable) {
      int made = 0;
      while (CreateWindow("STATIC", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 1, nullptr)) ++made;
      ASSERT_GT(made, 0);
    }
    // StubMain starts up again: what the test environment keeps for the other tests is put
    // back afterwards, and what StubMain allocates beside it is freed.
    char* keptMessages = messageBuffer;
    uint8_t* keptWindow = walk.SlidingWindow;
    run.exitStatus = 0;
    run.autoSwitch = run.waitMode = false;
    char* noWords[] = {nullptr};
    testing::internal::CaptureStderr();
    int status = StubMain(1, 0, noWords, 1);
    std::string err = testing::internal::GetCapturedStderr();
    LocalFree(messageBuffer);
    messageBuffer = keptMessages;
    walk.SlidingWindow = keptWindow;
    winsys::ResetWindowSystem();

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err, std::string("Orvane Self-Extractor: ") + c.stderrLine + "\n");
  }
  run.exitStatus = 0;
}

}  // namespace
