// Every unit test runs with the message table loaded, as the stub's start-up leaves it: the
// engine's texts come from MessageText, which reads the decoded table.
#include <gtest/gtest.h>

#include "core/inflate/inflate.h"
#include "package/messages.h"
#include "package/startup.h"
#include "platform/platform.h"

namespace {

class MessageTableEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The decoder's window, as InitPackage allocates it; kept for the tests that follow.
    if (SlidingWindow == nullptr)
      SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
    LoadMessageTable(compressedMessageTable, compressedMessageTableBytes);
  }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new MessageTableEnvironment);

}  // namespace
