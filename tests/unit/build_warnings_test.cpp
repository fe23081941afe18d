// The builder's warnings at their roots: the command split into words exactly as the
// extractor's own start splits it (both run on the same lines and must agree), the characters
// the dialog's fonts have no glyph for (decoded as the fonts decode), and the progress bar's
// line, on its own and on a real terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/limits.h"
#include "build_warnings.h"
#include "config_block.h"
#include "zip_format.h"
#include "job_scratch.h"
#include "platform/platform.h"
#include "progress.h"

namespace {

class CommandSplit : public jobtest::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    jobtest::fs::current_path(root);
    // Writes each argument on a line of its own into args.txt.
    Write(root / "record", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n",
          jobtest::fs::perms(0755));
  }
};

TEST_F(CommandSplit, AgreesWithTheExtractorsStart) {
  const char* lines[] = {
      "record a b  c",
      "record\ta\nb\rc",
      "record 'one two' \"three  four\"",
      "record it\\'s \"say \\\"hi\\\"\" x\\ y",
      "record \"\\$ \\` \\\\ \\a \\n\"",
      "record '\\\\' \\",
      "record '$HOME' $HOME * ~ `id` >out",
      "record a''b \"\" ''",
      "record mid'quo ted'word",
      "record",
      "   record   ",
  };
  for (const char* line : lines) {
    std::error_code ec;
    jobtest::fs::remove(root / "args.txt", ec);
    ovse::CommandWords split = ovse::SplitCommandWords(line);
    ASSERT_EQ(split.refusal, "") << line;
    ASSERT_FALSE(split.words.empty()) << line;
    EXPECT_EQ(split.words[0], "record") << line;
    plat::HMODULE h = plat::WinExec(line, plat::SW_SHOWNORMAL);
    ASSERT_GE(h, 32u) << line;
    for (int i = 0; i < 20000 && plat::GetModuleUsage(h) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(plat::GetModuleUsage(h), 0) << line;
    std::string expected;
    for (size_t i = 1; i < split.words.size(); ++i) expected += split.words[i] + "\n";
    EXPECT_EQ(Read(root / "args.txt"), expected) << line;
  }
}

TEST_F(CommandSplit, RefusesWhatTheExtractorRefuses) {
  std::string most = "record";
  for (unsigned i = 1; i < CommandWordsMax; ++i) most += " a";  // taken
  std::string many = most + " a";                               // one word too many
  struct Case {
    std::string line;
    std::string refusal;
  } cases[] = {
      {"record 'open", "a single quote is not closed"},
      {"record \"open", "a double quote is not closed"},
      {"record \"a\\\"", "a double quote is not closed"},
      {many, "more than " + std::to_string(CommandWordsMax) + " words"},
      {most, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ovse::SplitCommandWords(c.line).refusal, c.refusal) << c.line;
    plat::HMODULE h = plat::WinExec(c.line.c_str(), plat::SW_SHOWNORMAL);
    EXPECT_EQ(h >= 32u, c.refusal.empty()) << c.line;
    for (int i = 0; h >= 32u && i < 20000 && plat::GetModuleUsage(h) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Blanks only: no words, which the extractor cannot start either.
  EXPECT_TRUE(ovse::SplitCommandWords(" \t ").words.empty());
  EXPECT_LT(plat::WinExec(" \t ", plat::SW_SHOWNORMAL), 32u);
}

TEST(UndrawableCharacters, AsTheFontsDecode) {
  struct Case {
    std::string text;
    bool lineBreaks;
    std::vector<char32_t> expected;
  } cases[] = {
      {"plain ASCII ~ !", false, {}},
      {"\xC2\xA0\xC2\xA9\xC3\xBF", false, {}},             // U+00A0 U+00A9 U+00FF
      {"\xC2\x80\xC2\x9F", false, {0x80, 0x9F}},           // C1 controls have no glyph
      {"\x7F\x1F\t", false, {0x7F, 0x1F, 0x09}},
      {"a\nb", false, {0x0A}},
      {"a\nb\r\nc\r", true, {}},                           // line ends where texts wrap
      {"a\rb", true, {0x0D}},                              // a lone CR mid-line
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5", false, {0x65E5, 0x672C}},  // each once
      {"\xF0\x9F\x98\x80", false, {0x1F600}},
      {"\xE9t\xE9", false, {}},                            // stray bytes: Latin-1 "é"
      {"\x85", false, {0x85}},                             // a stray C1 byte
      {"\xC3", false, {}},                                 // a cut sequence: its lead, "Ã"
      {"\xE6\x97", false, {0x97}},                         // cut: 0xE6 "æ", then a stray C1 byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(ovse::UndrawableCharacters(c.text, c.lineBreaks), c.expected) << c.text;
  EXPECT_EQ(ovse::CharacterNames({0x9, 0x65E5, 0x1F600}), "U+0009 U+65E5 U+1F600");
}

TEST(ProgressBar, FitsTheLine) {
  using ovse::FileCount;
  using ovse::FormatProgressBar;
  struct Case {
    unsigned columns;
    uint64_t done, total;
  } cases[] = {{200, 512 << 10, 1 << 20}, {80, 1, 3}, {64, 3, 4}, {50, 0, 7}, {45, 7, 7}, {12, 1, 2}};
  for (const Case& c : cases) {
    std::string line = FormatProgressBar("building", c.columns, c.done, c.total, FileCount{2, 5});
    SCOPED_TRACE(line);
    const std::string head = "ovse: building ";
    EXPECT_EQ(line.substr(0, head.size()), head.substr(0, line.size()));
    EXPECT_LT(line.size(), c.columns);  // the last column stays free: the cursor never wraps
    char figures[64];
    std::snprintf(figures, sizeof figures, " %3u%%  %.1f/%.1f MiB  2/5 files",
                  static_cast<unsigned>(c.done * 100 / c.total), c.done / 1048576.0, c.total / 1048576.0);
    // Every step of the same work has the same length.
    EXPECT_EQ(line.size(), FormatProgressBar("building", c.columns, 0, c.total, FileCount{0, 5}).size());
    size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos) {
      // No room for 10 cells: the figures alone, cut to the line if need be.
      EXPECT_EQ(close, std::string::npos);
      EXPECT_EQ(line, ("ovse: building " + std::string(figures)).substr(0, line.size()));
      EXPECT_LT(c.columns, 15 + 2 + std::strlen(figures) + 1 + 10);
      continue;
    }
    EXPECT_EQ(line.substr(close + 1), figures);
    std::string cells = line.substr(open + 1, close - open - 1);
    // As wide as the line lets it, up to 40 cells; filled in proportion to the bytes done.
    EXPECT_EQ(cells.size(), std::min<size_t>(40, c.columns - 1 - (line.size() - cells.size())));
    size_t full = cells.find_first_not_of('#');
    if (full == std::string::npos) full = cells.size();
    EXPECT_EQ(full, c.done * cells.size() / c.total);
    EXPECT_EQ(cells.find_first_not_of('.', full), std::string::npos);
  }
  // Figures done as wide as their totals: the line does not grow as the work goes on.
  EXPECT_NE(FormatProgressBar("building", 200, 5 << 20, 12 << 20, FileCount{7, 1200}).find(
                " 41%   5.0/12.0 MiB     7/1200 files"),
            std::string::npos);
  // Nothing to do is done; bytes past the end (a file that grew meanwhile) fill the bar, no more.
  EXPECT_NE(FormatProgressBar("building", 80, 0, 0, FileCount{0, 0}).find("100%"), std::string::npos);
  std::string over = FormatProgressBar("extracting", 200, 9, 4, std::nullopt);
  EXPECT_NE(over.find("[" + std::string(40, '#') + "] 100%  0.0/0.0 MiB"), std::string::npos) << over;
  EXPECT_EQ(over.find("files"), std::string::npos);
}

// On a terminal (a pseudo-terminal of the test's own): the bar after its delay, redrawn in
// place at the terminal's width, and the line cleared at the end. Off a terminal: nothing.
TEST(ProgressBar, DrawsOnATerminalOnly) {
  int leader, follower;
  struct winsize size {};
  size.ws_col = 64;
  size.ws_row = 24;
  ASSERT_EQ(openpty(&leader, &follower, nullptr, nullptr, &size), 0);
  {
    ovse::ProgressBar bar("building", true, follower, std::chrono::milliseconds(0));
    bar.Update(1, 2, 10, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    bar.Update(2, 2, 20, 20);
  }
  close(follower);
  std::string shown;
  char chunk[512];
  fcntl(leader, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(leader, chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<size_t>(n));
  close(leader);
  const std::string clear = "\r\033[K";
  const std::string half = ovse::FormatProgressBar("building", 64, 10, 20, ovse::FileCount{1, 2});
  const std::string full = ovse::FormatProgressBar("building", 64, 20, 20, ovse::FileCount{2, 2});
  EXPECT_EQ(shown, clear + half + clear + full + clear);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  {
    ovse::ProgressBar bar("building", true, pipeFds[1], std::chrono::milliseconds(0));
    bar.Update(1, 1, 1, 1);
  }
  close(pipeFds[1]);
  EXPECT_EQ(read(pipeFds[0], chunk, sizeof chunk), 0);
  close(pipeFds[0]);
}

// A Windows package's command as the Windows stub starts it: a program in the package (".exe"
// added, names without regard to case), a program of Windows itself or a path of the target
// machine passes; a program nobody has, or a document Windows cannot start, is warned about,
// a document with the command line to write instead.
TEST(WindowsCommand, WarnsWhereTheStubCouldNotStartIt) {
  struct Case {
    const char* command;
    const char* warning;  // a part of the one warning, or null for none
  } cases[] = {
      {"setup", nullptr},
      {"SETUP.EXE /quiet", nullptr},
      {"bin\\tool.exe x", nullptr},
      {"\"bin/Tool.exe\" x", nullptr},
      {"cmd /c install.bat", nullptr},
      {"msiexec /i app.msi", nullptr},
      {"PowerShell.exe -File a.ps1", nullptr},
      {"rundll32 x.dll,Run", nullptr},
      {"C:\\Windows\\notepad.exe", nullptr},
      {"missing.exe", "\"missing.exe\" is not in the package nor a program of Windows itself"},
      {"bin\\missing", "\"bin\\missing\" is not in the package"},
      {"app.msi", "write \"msiexec /i app.msi\" instead"},
      {"Run.PS1 -x", "write \"powershell -ExecutionPolicy Bypass -File Run.PS1\" instead"},
      {"bin\\go.vbs", "write \"wscript bin\\go.vbs\" instead"},
  };
  for (const Case& c : cases) {
    ovse::PackageConfig config;
    config.command = c.command;
    ovse::WarningInput in;
    in.config = &config;
    in.linuxCommand = false;
    for (const char* name : {"setup.exe", "bin/", "bin/tool.exe", "app.msi", "run.ps1", "bin/go.vbs"}) {
      ovse::ZipEntry entry;
      entry.name = name;
      in.entries.push_back(entry);
    }
    std::vector<std::string> warnings = ovse::BuildWarnings(in);
    if (!c.warning) {
      EXPECT_TRUE(warnings.empty()) << c.command << ": " << (warnings.empty() ? "" : warnings[0]);
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.command;
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.command << ": " << warnings[0];
  }
}

}  // namespace
