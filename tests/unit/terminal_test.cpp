// The terminal driver in process: a child process leads the session of a new pseudo-terminal
// (40 columns) and asks a question through it; the test reads the screen from the master side,
// types the keys, and gets the answer as the child's exit code. The terminal's mode after the
// child has ended is the mode it had before.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/window.h"
#include "platform/winsys/headless.h"
#include "winsys_support.h"

namespace {

using namespace plat;

constexpr int Columns = 40;
constexpr int EndedByLostTerminal = 64;  // added to the child's exit code

struct Seen {
  std::string screen;  // every byte the terminal got
  int exitCode = -1;
  bool modeKept = false;
};

// Asks `text` (Yes/No, No the default) on a terminal with TERM = `term` (nullptr: unset); once
// `prompt` has shown, types `keys`, or with `hangUp` closes the terminal instead.
Seen Ask(const char* term, const std::string& text, const std::string& prompt, const std::string& keys,
         bool hangUp = false) {
  Seen seen;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  std::string slaveName = ptsname(master);
  winsize size = {20, Columns, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  termios before;
  tcgetattr(master, &before);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 2);
    close(master);
    if (term) setenv("TERM", term, 1); else unsetenv("TERM");
    // Only the terminal's end as the driver reads it may end the question: not the hang-up
    // signal the kernel sends with it.
    signal(SIGHUP, SIG_IGN);
    const winsys::DisplayDriver* driver = winsys::OpenTerminalDriver();
    if (!driver) _exit(100);
    winsys::ResetWindowSystem();
    winsys::UseDriver(driver);
    int answer = MessageBox(0, text.c_str(), "Orvane Self-Extractor",
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    _exit(answer + (EndRequested() == EndDisplayLost ? EndedByLostTerminal : 0));
  }
  bool typed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the child has ended: its side of the terminal is closed
      seen.screen.append(buffer, static_cast<size_t>(n));
    }
    if (!typed && seen.screen.find(prompt) != std::string::npos) {
      typed = true;
      if (hangUp) {
        close(master);
        master = -1;
        break;
      }
      EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no end; the screen so far: " << testing::PrintToString(seen.screen);
      kill(child, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  seen.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (master >= 0) {
    termios after;
    tcgetattr(master, &after);
    seen.modeKept = after.c_lflag == before.c_lflag && after.c_cc[VMIN] == before.c_cc[VMIN] &&
                    after.c_cc[VTIME] == before.c_cc[VTIME];
    close(master);
  }
  return seen;
}

// The lines of a plain screen (no escape sequences), carriage returns dropped.
std::vector<std::string> Lines(const std::string& screen) {
  std::vector<std::string> lines(1);
  for (char c : screen) {
    if (c == '\n') lines.emplace_back();
    else if (c != '\r') lines.back() += c;
  }
  return lines;
}

TEST(Terminal, AQuestionIsAnsweredByKeys) {
  struct Case {
    const char* what;
    const char* term;
    std::string keys;
    int answer;
  } cases[] = {
      {"the access key y", "dumb", "y", IDYES},
      {"Alt and the access key", "dumb", "\x1bY", IDYES},
      {"Enter: the default, No", nullptr, "\r", IDNO},
      {"Tab to Yes, Enter", "dumb", "\t\r", IDYES},
      {"Shift+Tab to Yes, Space", "xterm", "\x1b[Z ", IDYES},
      {"Left to Yes, Right back to No, Enter", "xterm", "\x1b[D\x1bOC\r", IDNO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen = Ask(c.term, "Abort unzip operation?", "Abort unzip operation?", c.keys);
    EXPECT_EQ(seen.exitCode, c.answer) << seen.screen;
    EXPECT_TRUE(seen.modeKept);
  }
}

TEST(Terminal, PlainLinesWithoutEscapesWrappedToTheWidth) {
  std::string text;
  for (int i = 0; i < 120; ++i) text += "word" + std::to_string(i) + " ";  // more than a box holds
  Seen seen = Ask("dumb", text, "[ (Y)es ]", "y");
  EXPECT_EQ(seen.exitCode, IDYES);
  EXPECT_EQ(seen.screen.find('\x1b'), std::string::npos);
  std::vector<std::string> lines = Lines(seen.screen);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Orvane Self-Extractor");
  EXPECT_EQ(lines[1].substr(0, 12), "word0 word1 ");
  for (const std::string& line : lines) EXPECT_LE(line.size(), static_cast<size_t>(Columns - 1)) << line;
  EXPECT_NE(seen.screen.find("[ (Y)es ] [>(N)o<]"), std::string::npos);
}

TEST(Terminal, EscapesFrameTheScreenAndAreUndoneAtTheEnd) {
  Seen seen = Ask("xterm", "Abort unzip operation?", "operation?", "y");
  EXPECT_EQ(seen.exitCode, IDYES);
  EXPECT_EQ(seen.screen.rfind("\x1b[?1049h", 0), 0u) << "the alternate screen first";
  EXPECT_GE(seen.screen.size(), 8u);
  EXPECT_NE(seen.screen.find("\x1b[?25h\x1b[?1049l"), std::string::npos) << "and left at the end";
  EXPECT_NE(seen.screen.find("+" + std::string(Columns - 2, '-') + "+"), std::string::npos);
  EXPECT_NE(seen.screen.find("| [ \x1b[4mY\x1b[24mes ] [>\x1b[4mN\x1b[24mo<]"), std::string::npos)
      << "the access keys underlined";
  EXPECT_TRUE(seen.modeKept);
}

TEST(Terminal, ControlCharactersOfATextAreShownAsQuestionMarks) {
  Seen seen = Ask("dumb", "a\x1b]2;x\x07 b\x7f c\xc2\x9b" "31m d", "d\r\n", "n");
  EXPECT_EQ(seen.exitCode, IDNO);
  EXPECT_EQ(seen.screen.find('\x1b'), std::string::npos);
  EXPECT_NE(seen.screen.find("a?]2;x? b? c?31m d"), std::string::npos) << seen.screen;
}

TEST(Terminal, ATerminalThatHangsUpEndsTheQuestionAsALostDisplay) {
  Seen seen = Ask("xterm", "Abort unzip operation?", "operation?", "", true);
  EXPECT_EQ(seen.exitCode, EndedByLostTerminal) << "answer 0, and the end requested";
}

}  // namespace
