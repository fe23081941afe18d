// Every unit test runs with the message table loaded, as the stub's start-up leaves it: the
// engine's texts come from MessageText, which reads the decoded table.
#include <gtest/gtest.h>

#include "core/inflate/inflate.h"
#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "job/target_folder.h"
#include "job/stub_engine.h"
#include "package/messages.h"
#include "package/startup.h"
#include "platform/platform.h"
#include "ui/job_events.h"

namespace {

class MessageTableEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The stub's engine reports to the dialog's events, as StubMain points it; a test that
    // wants other events points it at a table of its own and back.
    walk.events = &dialogEvents;
    // Its package and folder are the run's, as ExtractAll and PrepareTargetFolder point them.
    walk.packagePath = run.packagePath;
    walk.TargetFolder = TargetFolder;
    // The decoder's window, as InitPackage allocates it; kept for the tests that follow.
    if (walk.SlidingWindow == nullptr)
      walk.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
    LoadMessageTable(walk, compressedMessageTable, compressedMessageTableBytes);
    FixedTables();  // shared by every engine, built before any runs on a thread of its own
  }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new MessageTableEnvironment);

}  // namespace
