// Command-line switches and the start-up's fatal-error path.
#include <cstring>

#include "package/messages.h"
#include "package/startup.h"
#include "test_support.h"

namespace {

struct SwitchCase {
  const char* commandLine;
  bool wait;
  bool autoStart;
  const char* afterwards;  // the command line after ParseSwitches upper-cased part of it
};

TEST(ParseSwitches, EveryFormOfTheTwoSwitches) {
  const SwitchCase cases[] = {
      {"/wait", true, false, "/WAIT"},
      {"-AUTO", false, true, "-AUTO"},
      {"/au", false, false, "/au"},
      {"/auto /wait", false, true, "/AUTO /wait"},
      {"setup-wait", true, false, "setup-WAIT"},
      {"/Wait now", true, false, "/WAIT now"},
      {"/waiting", true, false, "/WAITING"},
      {"-Autostart", false, true, "-AUTOSTART"},
      {"", false, false, ""},
      {"no switch here", false, false, "no switch here"},
      {"/other", false, false, "/OTHER"},
      {"/wai", false, false, "/wai"},  // shorter than "AUTO": not even upper-cased
  };
  for (const SwitchCase& c : cases) {
    char line[64];
    std::strcpy(line, c.commandLine);
    run.waitMode = run.autoSwitch = false;
    ParseSwitches(line);
    EXPECT_EQ(run.waitMode, c.wait) << c.commandLine;
    EXPECT_EQ(run.autoSwitch, c.autoStart) << c.commandLine;
    EXPECT_STREQ(line, c.afterwards) << c.commandLine;
  }
  run.waitMode = run.autoSwitch = false;
}

TEST(ShowFatal, ShowsTheTextUnwindsWithCodeTwoAndMarksFailure) {
  run.exitStatus = 0;
  testing::internal::CaptureStderr();
  int code = testing_support::RunUnderAbortFrame([] { ShowFatal(MessageText(MsgZipDamaged)); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(err, testing_support::MessageBoxLine(MessageText(MsgZipDamaged)));
  run.exitStatus = 0;
}

TEST(ShowFatal, HeaderCorruptTextKeepsItsDoubleSpaces) {
  testing::internal::CaptureStderr();
  int code = testing_support::RunUnderAbortFrame([] { ReportHeaderCorrupt(); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err,
            testing_support::MessageBoxLine("Orvane Self-Extractor header corrupt.  Possible cause:  bad "
                                           "disk or file transfer error"));
  run.exitStatus = 0;
}

}  // namespace
