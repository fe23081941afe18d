// Command-line switches and the start-up's fatal-error path.
#include <cstring>
#include <string>
#include <vector>

#include "package/messages.h"
#include "package/startup.h"
#include "test_support.h"

namespace {

// One row of the switch table. ParseSwitches works in place on its buffer, so a row checks two
// results: the flags it sets and how far its upper-casing reached.
struct SwitchCase {
  const char* commandLine;
  bool wait;
  bool autoStart;
  const char* afterwards;  // the command line after ParseSwitches upper-cased part of it
};

// The rows pin down where a switch starts and ends. A '-' inside a word starts one ("setup-wait"),
// longer words match by their beginning ("/waiting"), and upper-casing stops at the space ("/Wait
// now" becomes "/WAIT now"). Only the first switch counts: "/auto /wait" sets autoSwitch alone and
// leaves "/wait" in lower case.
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
    // A writable copy, because ParseSwitches changes the text. With the closing null, a row's
    // command line must fit in these 64 bytes.
    char line[64];
    std::strcpy(line, c.commandLine);
    // `run` is shared by all rows, so both flags start false and a true one below comes from this
    // call.
    run.waitMode = run.autoSwitch = false;
    ParseSwitches(line);
    EXPECT_EQ(run.waitMode, c.wait) << c.commandLine;
    EXPECT_EQ(run.autoSwitch, c.autoStart) << c.commandLine;
    EXPECT_STREQ(line, c.afterwards) << c.commandLine;
  }
  run.waitMode = run.autoSwitch = false;
}

struct OptionCase {
  std::vector<std::string> words;
  uint8_t options;
  const char* line;          // the command line left for ParseSwitches
  const char* folder;        // --extract-to's, or null
  const char* bad;           // the refused word, or null
  std::vector<std::string> further;  // behind "--"; {"-"} when there is no "--"
};

TEST(ReadOptions, OptionsSwitchesAndFurtherArguments) {
  // Stands for "no `--` was given". An empty list can't say that, since it is the expected result
  // of {"--keep", "--"}, where "--" is there with nothing behind it.
  const std::vector<std::string> none = {"-"};
  const OptionCase cases[] = {
      {{}, 0, "", nullptr, nullptr, none},
      {{"/AUTO", "setup-wait"}, 0, "/AUTO setup-wait", nullptr, nullptr, none},
      {{"--list"}, OptionList, "", nullptr, nullptr, none},
      {{"--check", "/auto"}, OptionCheck, "/auto", nullptr, nullptr, none},
      {{"--list", "--check", "--keep"}, OptionList | OptionCheck | OptionKeep, "", nullptr, nullptr, none},
      // The folder is the option's own word: a '/' or '-' in it is no switch.
      {{"--extract-to", "/w x", "/AUTO"}, OptionExtractTo, "/AUTO", "/w x", nullptr, none},
      {{"--extract-to", "-AUTO"}, OptionExtractTo, "", "-AUTO", nullptr, none},
      {{"--help"}, OptionHelp, "", nullptr, nullptr, none},
      {{"/WAIT", "-h"}, OptionHelp, "/WAIT", nullptr, nullptr, none},
      {{"/?"}, OptionHelp, "", nullptr, nullptr, none},
      {{"-hx", "/?x"}, 0, "-hx /?x", nullptr, nullptr, none},
      // Behind "--" nothing is an option or a switch.
      {{"/AUTO", "--", "--list", "/WAIT", "a b", ""}, 0, "/AUTO", nullptr, nullptr,
       {"--list", "/WAIT", "a b", ""}},
      {{"--keep", "--"}, OptionKeep, "", nullptr, nullptr, {}},
      // Refused: the first word that starts with "--" and is no option, and --extract-to
      // without a folder.
      {{"/AUTO", "--wait", "--list"}, 0, "/AUTO", nullptr, "--wait", none},
      {{"--List"}, 0, "", nullptr, "--List", none},
      {{"--extract-to"}, 0, "", nullptr, "--extract-to", none},
      {{"--extract-to", ""}, 0, "", nullptr, "--extract-to", none},
      {{"--list=x"}, 0, "", nullptr, "--list=x", none},
  };
  for (const OptionCase& c : cases) {
    // `words` points into these strings, so both stay alive and unchanged until the row's results
    // have been compared.
    std::vector<std::string> copies = c.words;
    std::vector<char*> words;
    for (std::string& w : copies) words.push_back(w.data());
    // No count is passed to ReadOptions; the null pointer marks the end of the words, as in argv.
    words.push_back(nullptr);
    run.options = 0;
    run.extractFolder = nullptr;
    run.badOption = nullptr;
    plat::commandArguments = nullptr;
    std::string joined;
    // Brackets keep word borders and empty words visible in a failure message: {"--extract-to",
    // ""} prints as [--extract-to][].
    for (const std::string& w : c.words) joined += "[" + w + "]";
    EXPECT_STREQ(ReadOptions(words.data()), c.line) << joined;
    EXPECT_EQ(run.options, c.options) << joined;
    // EXPECT_STREQ takes null pointers and tells null from "", so a refused empty folder has to
    // leave extractFolder null.
    EXPECT_STREQ(run.extractFolder, c.folder) << joined;
    EXPECT_STREQ(run.badOption, c.bad) << joined;
    std::vector<std::string> further;
    // A null pointer means there was no "--"; a pointer to an immediate null gives an empty list.
    if (plat::commandArguments)
      for (char* const* a = plat::commandArguments; *a; ++a) further.push_back(*a);
    else
      further = none;
    EXPECT_EQ(further, c.further) << joined;
  }
  // The pointers may still refer to the last row's words, which no longer exist, so they are
  // cleared along with the options.
  run.options = 0;
  run.extractFolder = nullptr;
  run.badOption = nullptr;
  plat::commandArguments = nullptr;
}

TEST(ReadQuietOptions, TakesOutOnlyTheOptionWords) {
  // (words, quiet, the words left for ReadOptions)
  struct Case {
    std::vector<std::string> words;
    bool quiet;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{}, false, {}},
      {{"/AUTO", "--list"}, false, {"/AUTO", "--list"}},
      {{"--quiet"}, true, {}},
      {{"/AUTO", "--quiet", "--extract-to", "out", "--quiet"}, true, {"/AUTO", "--extract-to", "out"}},
      // Behind "--" the words are the command's; behind a bare --extract-to, its folder.
      {{"--quiet", "--", "--quiet", "x"}, true, {"--", "--quiet", "x"}},
      {{"--", "--quiet"}, false, {"--", "--quiet"}},
      {{"--extract-to", "--quiet"}, false, {"--extract-to", "--quiet"}},
      {{"--extract-to=d", "--quiet"}, true, {"--extract-to=d"}},
      {{"--extract-to"}, false, {"--extract-to"}},
      // Only the word itself: ReadOptions refuses the others.
      {{"--Quiet", "--quiet=1", "-quiet", "--quietly"}, false, {"--Quiet", "--quiet=1", "-quiet", "--quietly"}},
      // Linux has no log: the word stays, for ReadOptions to refuse.
      {{"--log", "f"}, false, {"--log", "f"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> copies = c.words;
    std::vector<char*> words;
    for (std::string& w : copies) words.push_back(w.data());
    words.push_back(nullptr);
    run.options = 0;
    std::string joined;
    for (const std::string& w : c.words) joined += "[" + w + "]";
    ReadQuietOptions(words.data());
    EXPECT_EQ((run.options & OptionQuiet) != 0, c.quiet) << joined;
    std::vector<std::string> left;
    for (char** w = words.data(); *w; ++w) left.push_back(*w);
    EXPECT_EQ(left, c.left) << joined;
  }
  run.options = 0;
}

TEST(ShowFatal, ShowsTheTextUnwindsWithCodeTwoAndMarksFailure) {
  run.exitStatus = 0;
  testing::internal::CaptureStderr();
  int code = testing_support::RunUnderAbortFrame(walk, [] { ShowFatal(walk, MessageText(MsgZipDamaged)); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(err, testing_support::MessageBoxLine(MessageText(MsgZipDamaged)));
  run.exitStatus = 0;
}

TEST(ShowFatal, HeaderCorruptTextKeepsItsDoubleSpaces) {
  testing::internal::CaptureStderr();
  int code = testing_support::RunUnderAbortFrame(walk, [] { ReportHeaderCorrupt(walk); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err,
            testing_support::MessageBoxLine("Orvane Self-Extractor header corrupt.  Possible cause:  bad "
                                           "disk or file transfer error"));
  run.exitStatus = 0;
}

}  // namespace
