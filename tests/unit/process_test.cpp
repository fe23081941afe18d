// Starting and following processes: word splitting, program look-up, usage counts, exit
// statuses, finding a running program by name, and the private folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "job_scratch.h"
#include "platform/platform.h"

extern char** environ;

namespace {

using jobtest::fs::path;

class Process : public jobtest::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    jobtest::fs::current_path(root);
    // Writes each argument on a line of its own into args.txt.
    Write(root / "record", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n",
          jobtest::fs::perms(0755));
  }
  // Follows a started command until it ends; the bound only keeps a broken build from
  // hanging the suite.
  static int WaitForEnd(plat::HMODULE h) {
    for (int i = 0; i < 20000 && plat::GetModuleUsage(h) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(plat::GetModuleUsage(h), 0);
    return plat::GetModuleExitStatus(h);
  }
};

TEST_F(Process, SplitsWordsAsAShellDoesWithoutExpanding) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"record a b  c", {"a", "b", "c"}},
      {"record 'one two' \"three  four\"", {"one two", "three  four"}},
      {"record it\\'s \"say \\\"hi\\\"\" x\\ y", {"it's", "say \"hi\"", "x y"}},
      {"record '$HOME' $HOME * ~ `id` >out", {"$HOME", "$HOME", "*", "~", "`id`", ">out"}},
      {"record a''b \"\"", {"ab", ""}},
      {"record", {}},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    jobtest::fs::remove(root / "args.txt", ec);
    plat::HMODULE h = plat::WinExec(c.line, plat::SW_SHOWNORMAL);
    ASSERT_GE(h, 32u) << c.line;
    EXPECT_EQ(WaitForEnd(h), 0) << c.line;
    std::string expected;
    for (const std::string& a : c.args) expected += a + "\n";
    EXPECT_EQ(Read(root / "args.txt"), expected) << c.line;
  }
  EXPECT_FALSE(jobtest::fs::exists(root / "out"));
}

TEST_F(Process, StartFailuresAnswerBelow32) {
  Write(root / "plain", "#!/bin/sh\n", jobtest::fs::perms(0644));  // not executable
  for (const char* line : {"", "   ", "no-such-program-here", "record 'open", "record \"open",
                           "plain", "./missing", "/"}) {
    EXPECT_LT(plat::WinExec(line, plat::SW_SHOWNORMAL), 32u) << "[" << line << "]";
  }
}

TEST_F(Process, LooksInTheCurrentFolderBeforePath) {
  // A program named like one in PATH: the one in the current folder wins.
  Write(root / "true", "#!/bin/sh\necho mine > which.txt\nexit 7\n", jobtest::fs::perms(0755));
  plat::HMODULE h = plat::WinExec("true", plat::SW_SHOWNORMAL);
  ASSERT_GE(h, 32u);
  EXPECT_EQ(WaitForEnd(h), 7);
  EXPECT_EQ(Read(root / "which.txt"), "mine\n");
  // A program found only in PATH.
  h = plat::WinExec("sh -c 'exit 0'", plat::SW_SHOWNORMAL);
  ASSERT_GE(h, 32u);
  EXPECT_EQ(WaitForEnd(h), 0);
}

TEST_F(Process, UsageFollowsTheCommandAndKeepsItsStatus) {
  // Runs until the test makes the file "stop".
  plat::HMODULE h =
      plat::WinExec("sh -c 'while [ ! -e stop ]; do sleep 0.01; done; exit 3'", plat::SW_SHOWNORMAL);
  ASSERT_GE(h, 32u);
  EXPECT_GT(plat::GetModuleUsage(h), 0);
  EXPECT_EQ(plat::GetModuleExitStatus(h), -1);  // still running
  Write(root / "stop", "");
  EXPECT_EQ(WaitForEnd(h), 3);
  EXPECT_EQ(plat::GetModuleUsage(h), 0);  // stays ended once reaped

  h = plat::WinExec("sh -c 'kill -TERM $$'", plat::SW_SHOWNORMAL);
  ASSERT_GE(h, 32u);
  EXPECT_EQ(WaitForEnd(h), 128 + SIGTERM);

  EXPECT_EQ(plat::GetModuleUsage(0), 0);
  EXPECT_EQ(plat::GetModuleUsage(31), 0);
  EXPECT_EQ(plat::GetModuleUsage(5000), 0);
}

TEST_F(Process, FindsARunningProgramByNameWithoutRegardToCase) {
  jobtest::fs::copy_file("/bin/sleep", root / "Waitee.EXE");
  jobtest::fs::permissions(root / "Waitee.EXE", jobtest::fs::perms(0755));
  pid_t pid;
  char arg0[] = "Waitee.EXE", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&pid, (root / "Waitee.EXE").c_str(), nullptr, nullptr, argv, environ), 0);

  plat::HMODULE h = 0;
  for (int i = 0; i < 5000 && h == 0; ++i) {  // until the new process shows its executable
    h = plat::GetModuleHandle("waitee.exe");
    if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(h, 0u);
  EXPECT_EQ(plat::GetModuleHandle("WAITEE.EXE"), h);  // the same process, the same handle
  EXPECT_EQ(plat::GetModuleHandle("waitee"), 0u);     // the name must match whole
  EXPECT_EQ(plat::GetModuleHandle("Waitee.EX"), 0u);
  EXPECT_EQ(plat::GetModuleHandle(""), 0u);
  EXPECT_GT(plat::GetModuleUsage(h), 0);
  EXPECT_EQ(plat::GetModuleExitStatus(h), -1);  // not ours to reap

  kill(pid, SIGKILL);
  // A process busy in the kernel (still loading its program on a loaded machine) takes the
  // signal only when it comes back: wait by the clock, not by a count of looks.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (plat::GetModuleUsage(h) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(plat::GetModuleUsage(h), 0);  // a zombie has ended
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(plat::GetModuleHandle("waitee.exe"), 0u);
}

TEST_F(Process, PrivateFolderOnlyWhenThisCallMadeIt) {
  EXPECT_EQ(plat::MakePrivateFolder((root / "new").c_str()), 0);
  EXPECT_EQ(jobtest::fs::status(root / "new").permissions() & jobtest::fs::perms::all,
            jobtest::fs::perms::owner_all);
  EXPECT_EQ(plat::MakePrivateFolder((root / "new").c_str()), -1);  // exists now
  jobtest::fs::create_directories(root / "elsewhere");
  jobtest::fs::create_directory_symlink(root / "elsewhere", root / "link");
  EXPECT_EQ(plat::MakePrivateFolder((root / "link").c_str()), -1);
  Write(root / "file", "x");
  EXPECT_EQ(plat::MakePrivateFolder((root / "file").c_str()), -1);
  EXPECT_EQ(plat::MakePrivateFolder((root / "missing/child").c_str()), -1);
  EXPECT_EQ(plat::MakePrivateFolder(""), -1);
  // Separators as the callers write them.
  std::string dos = (root / "dos").string() + "\\sub";
  jobtest::fs::create_directories(root / "dos");
  EXPECT_EQ(plat::MakePrivateFolder(dos.c_str()), 0);
  EXPECT_TRUE(jobtest::fs::is_directory(root / "dos" / "sub"));
}

}  // namespace
