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
#include "fault_loop.h"
#include "platform/fileio.h"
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
    EXPECT_EQ(messageBuffer, nullptr) << "StubMain gives its message table back";
    messageBuffer = keptMessages;
    walk.SlidingWindow = keptWindow;
    winsys::ResetWindowSystem();

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err, std::string("Orvane Self-Extractor: ") + c.stderrLine + "\n");
  }
  run.exitStatus = 0;
}

// Every way out of StubMain gives back what it took, in the abort path's case too: the texts,
// the window, the data blocks, the message table, the package file. Each allocation and the
// package's open fail once in turn; the blocks in use and the open files are counted around
// the whole run.
TEST(StubMain, EveryWayOutReleasesWhatTheStartTook) {
  char* keptMessages = messageBuffer;
  uint8_t* keptWindow = walk.SlidingWindow;
  uint8_t *keptInput = walk.InputBuffer, *keptOutput = walk.OutputBuffer;
  char* keptFormat = run.formatBuffer;
  for (const testing_support::FaultSeam& seam :
       {testing_support::AllocationFaults(), testing_support::FileFaults(FileErrorNotFound, FileCallOpen)}) {
    SCOPED_TRACE(seam.name);
    unsigned fired = testing_support::UntilNoFaultFires(
        seam,
        [&](const std::function<void()>& arm) {
          winsys::UseDriver(winsys::HeadlessDriver());
          winsys::ResetWindowSystem();
          messageBuffer = nullptr;
          walk.SlidingWindow = walk.InputBuffer = walk.OutputBuffer = nullptr;
          run.exitStatus = 0;
          run.autoSwitch = run.waitMode = false;
          char* noWords[] = {nullptr};
          const long blocks = BlocksInUse();
          testing::internal::CaptureStderr();
          arm();
          int status = StubMain(1, 0, noWords, 1);
          testing::internal::GetCapturedStderr();
          winsys::ResetWindowSystem();
          struct Outcome {
            int status;
            long blocksKept;
            int package;
          };
          return Outcome{status, BlocksInUse() - blocks, walk.packageHandle};
        },
        [](const testing_support::FaultPass& pass, const auto& outcome) {
          EXPECT_EQ(outcome.blocksKept, 0) << "status " << outcome.status;
          EXPECT_EQ(outcome.package, 0);
          // A fault ends the start: the texts' (255) or through the abort path (1).
          if (pass.fired) {
            EXPECT_TRUE(outcome.status == ExitFailureShown || outcome.status == 255) << outcome.status;
          }
        });
    EXPECT_GE(fired, 1u);
  }
  messageBuffer = keptMessages;
  walk.SlidingWindow = keptWindow;
  walk.InputBuffer = keptInput;
  walk.OutputBuffer = keptOutput;
  run.formatBuffer = keptFormat;
  run.exitStatus = 0;
}

}  // namespace
