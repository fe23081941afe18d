// Starting and following processes: word splitting, program look-up, usage counts, exit
// statuses, finding a running program by name, and the private folder.
#include <errno.h>
#include <pthread.h>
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

TEST_F(Process, FurtherArgumentsFollowTheLineEachAsItIs) {
  // The package's words behind "--": never split, quoted or expanded, whatever they hold.
  char* further[] = {const_cast<char*>("two words"), const_cast<char*>("'single'"),
                     const_cast<char*>("\"double\""), const_cast<char*>("$HOME *"),
                     const_cast<char*>(""), const_cast<char*>("back\\slash"), nullptr};
  plat::commandArguments = further;
  plat::HMODULE h = plat::WinExec("record first 'sec ond'", plat::SW_SHOWNORMAL);
  ASSERT_GE(h, 32u);
  EXPECT_EQ(WaitForEnd(h), 0);
  EXPECT_EQ(Read(root / "args.txt"),
            "first\nsec ond\ntwo words\n'single'\n\"double\"\n$HOME *\n\nback\\slash\n");

  // More words than a command takes: refused, nothing started.
  std::vector<char*> many(300, const_cast<char*>("x"));
  many.push_back(nullptr);
  plat::commandArguments = many.data();
  errno = 0;
  EXPECT_LT(plat::WinExec("record", plat::SW_SHOWNORMAL), 32u);
  EXPECT_EQ(errno, E2BIG);
  plat::commandArguments = nullptr;
}

TEST_F(Process, TheLaunchPlaceIsInTheEnvironmentForTheCommand) {
  // Taken at the start, before the job changes folder; a value the environment held already
  // (from a package that started this one) is replaced.
  setenv("OVSE_PACKAGE", "stale", 1);
  jobtest::fs::create_directory(root / "elsewhere");
  plat::NoteLaunchPlace();
  jobtest::fs::current_path(root / "elsewhere");
  Write(root / "elsewhere" / "env.sh", "printf '%s\\n%s\\n' \"$OVSE_PACKAGE\" \"$OVSE_LAUNCH_DIR\" > env.txt\n");
  plat::HMODULE h = plat::WinExec("sh env.sh", plat::SW_SHOWNORMAL);
  ASSERT_GE(h, 32u);
  EXPECT_EQ(WaitForEnd(h), 0);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  EXPECT_EQ(Read(root / "elsewhere" / "env.txt"),
            std::string(self) + "\n" + jobtest::fs::canonical(root).string() + "\n");
  jobtest::fs::current_path(root);
  unsetenv("OVSE_PACKAGE");
  unsetenv("OVSE_LAUNCH_DIR");
}

TEST_F(Process, StartFailuresAnswerBelow32) {
  Write(root / "plain", "#!/bin/sh\n", jobtest::fs::perms(0644));  // not executable
  struct Case {
    const char* line;
    int reason;  // errno afterwards, where WinExec refuses the line itself; 0: not looked at
  } cases[] = {
      {"", ENOENT}, {"   ", ENOENT}, {"no-such-program-here", 0}, {"record 'open", EINVAL},
      {"record \"open", EINVAL}, {"plain", 0}, {"./missing", 0}, {"/", 0},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_LT(plat::WinExec(c.line, plat::SW_SHOWNORMAL), 32u) << "[" << c.line << "]";
    if (c.reason) {
      EXPECT_EQ(errno, c.reason) << "[" << c.line << "]";
    }
  }
}

TEST_F(Process, ACommandLeadsItsOwnGroupWithAnEmptyMask) {
  // Whatever the stub's mask, the command starts with none; and the stub's caught signals
  // (SIGPIPE and SIGCHLD among them) are at their defaults there. The shell reads its own
  // status by becoming grep: a shell that vforks blocks every signal in itself until the
  // child has started, which another process could see.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  plat::HMODULE h = plat::WinExec(
      "sh -c 'echo $$ $(cut -d\" \" -f5 /proc/$$/stat) > group.txt;"
      " exec grep -E \"^Sig(Blk|Ign)\" /proc/self/status > signals.txt'",
      plat::SW_SHOWNORMAL);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GE(h, 32u);
  EXPECT_EQ(WaitForEnd(h), 0);
  std::string group = Read(root / "group.txt");
  std::string pid = group.substr(0, group.find(' '));
  EXPECT_EQ(group, pid + " " + pid + "\n");
  std::string signals = Read(root / "signals.txt");
  auto mask = [&signals](const char* name) {
    size_t at = signals.find(name);
    return at == std::string::npos ? ~0ull : std::stoull(signals.substr(at + 7), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk:"), 0u) << signals;
  // No standard signal ignored (glibc's posix_spawn ignores its own internal ones, from 32).
  EXPECT_EQ(mask("SigIgn:") & 0x7FFFFFFFu, 0u) << signals;
}

TEST_F(Process, EndSignalsAreRecordedAndTheFirstOneKept) {
  struct sigaction saved[5];
  const int kept[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
  for (int i = 0; i < 5; ++i) sigaction(kept[i], nullptr, &saved[i]);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);  // CatchEndSignals blocks SIGCHLD
  signal(SIGHUP, SIG_IGN);  // as nohup starts a program
  plat::CatchEndSignals();
  raise(SIGPIPE);  // never an end
  EXPECT_EQ(plat::EndRequested(), 0);
  raise(SIGHUP);  // ignored from the start: stays ignored
  EXPECT_EQ(plat::EndRequested(), 0);
  raise(SIGTERM);
  raise(SIGINT);
  EXPECT_EQ(plat::EndRequested(), SIGTERM);
  plat::RequestEnd(0);
  raise(SIGQUIT);
  EXPECT_EQ(plat::EndRequested(), SIGQUIT);
  plat::RequestEnd(0);
  for (int i = 0; i < 5; ++i) sigaction(kept[i], &saved[i], nullptr);
  signal(SIGCHLD, SIG_DFL);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

TEST_F(Process, ACommandThatEndedBeforeThePauseCutsItShort) {
  // The command ends before the wait loop's pause has begun (here: before it is even
  // called): its SIGCHLD must still end the pause at once, not be taken and lost before it.
  // 10 s against the moment it takes; the bound is far from both.
  struct sigaction saved;
  sigaction(SIGCHLD, nullptr, &saved);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  plat::CatchEndSignals();
  const unsigned pauseMs = 10000;
  for (int round = 0; round < 2; ++round) {
    plat::HMODULE h = plat::WinExec("true", plat::SW_SHOWNORMAL);
    ASSERT_GE(h, 32u);
    siginfo_t info;
    ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    uint32_t start = plat::GetTickCount();
    plat::YieldProcessor(pauseMs);
    EXPECT_LT(plat::GetTickCount() - start, pauseMs / 2) << "round " << round;
    EXPECT_EQ(WaitForEnd(h), 0);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGCHLD, &saved, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
}

TEST_F(Process, EndCommandPassesTheEndOnToTheWholeGroup) {
  struct Case {
    const char* what;
    int reason;
    const char* command;
    int status;  // of the command
  } cases[] = {
      {"the signal, to a child of the command too", SIGTERM,
       "sh -c 'sleep 60 & echo $! > child.txt; wait'", 128 + SIGTERM},
      {"a lost display as a hang-up", plat::EndDisplayLost,
       "sh -c 'sleep 60 & echo $! > child.txt; wait'", 128 + SIGHUP},
      {"deaf to it: SIGKILL after the grace", SIGTERM,
       "sh -c 'trap \"\" TERM; sleep 60 & echo $! > child.txt; wait'", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    jobtest::fs::remove(root / "child.txt", ec);
    plat::HMODULE h = plat::WinExec(c.command, plat::SW_SHOWNORMAL);
    ASSERT_GE(h, 32u);
    for (int i = 0; i < 5000 && Read(root / "child.txt").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pid_t child = std::stoi(Read(root / "child.txt"));
    plat::RequestEnd(c.reason);
    plat::EndCommand(h);
    plat::RequestEnd(0);
    EXPECT_EQ(WaitForEnd(h), c.status);
    // The child is not the test's to reap: gone, or a zombie left to init.
    auto ended = [child] {
      std::string stat = Read(path("/proc") / std::to_string(child) / "stat");
      return stat.empty() || stat.find(") Z") != std::string::npos;
    };
    for (int i = 0; i < 5000 && !ended(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ended());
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
  // The search covers every process of the machine: a name of this test run's own keeps
  // another run of the same test (in parallel) from answering. Short: the kernel keeps 15
  // characters of a program's name.
  const std::string stem = "W" + std::to_string(getpid() % 10000000);
  const std::string name = stem + ".EXE";
  jobtest::fs::copy_file("/bin/sleep", root / name);
  jobtest::fs::permissions(root / name, jobtest::fs::perms(0755));
  pid_t pid;
  std::string arg0 = name;
  char arg1[] = "60";
  char* argv[] = {arg0.data(), arg1, nullptr};
  ASSERT_EQ(posix_spawn(&pid, (root / name).c_str(), nullptr, nullptr, argv, environ), 0);

  std::string lower = name;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  plat::HMODULE h = 0;
  for (int i = 0; i < 5000 && h == 0; ++i) {  // until the new process shows its executable
    h = plat::GetModuleHandle(lower.c_str());
    if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(h, 0u);
  EXPECT_EQ(plat::GetModuleHandle(name.c_str()), h);   // the same process, the same handle
  EXPECT_EQ(plat::GetModuleHandle(stem.c_str()), 0u);  // the name must match whole
  EXPECT_EQ(plat::GetModuleHandle((stem + ".EX").c_str()), 0u);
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
  EXPECT_EQ(plat::GetModuleHandle(lower.c_str()), 0u);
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
