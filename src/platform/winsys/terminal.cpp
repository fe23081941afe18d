// The terminal display driver: the same windows as a text screen on the run's terminal, for
// runs over SSH: on standard error with keys from standard input when both are that terminal,
// else on the controlling terminal opened anew (/dev/tty), so that a run whose output goes to
// a pipe or a file (| tee log) still asks the person at the terminal. Nothing is drawn from the canvases; each shown top-level
// window is written out from the window tree: its caption, then its texts wrapped to the
// terminal's width (80 columns at most), its enabled push buttons in one row ("[>x<]" the
// default one, which is also the focused one: the dialog manager gives the focus that look),
// and last its status lines: a right-aligned static, or a window of the program's own class
// (the meter) as a bar with the percentage of its first two window words (range, position)
// and the text it drew. Text from outside (the package's texts, its file name) is written with
// its control characters as '?', so it cannot move the cursor or change the terminal.
//
// Where TERM allows escape sequences (set, and not "dumb"), the screen is the alternate one,
// redrawn whole on each change, each window in a frame, access keys underlined. Otherwise it
// is plain lines: the screen is written again when anything but its last line changed, and
// else the last line alone (the meter, the status) below the one before: one line for each
// status, never a carriage return, so that a log of it can be read.
//
// Raw mode (no line editing, no echo; Ctrl+C still signals) lasts while a window is shown and
// the run owns the terminal. It ends, and the screen is left, when nothing is shown any more,
// before a command gets the terminal (plat::releaseTerminal), at a stop (Ctrl+Z), and at once
// when the run is asked to end (a signal); the next drawing after the command or the stop
// takes it again. A resize redraws.
// A terminal reports presses only: each key is a press and, right after it, its release.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "winsys.h"
#include "../posix/linux_calls.h"

namespace winsys {

using namespace plat;

namespace {

constexpr int MaxColumns = 80;
constexpr int MinInner = 16;        // a narrower terminal gets lines cut at its edge
constexpr int BarCells = 20;
constexpr int ScreenBytes = 8192;
constexpr int MaxLines = 64;

int keysIn, screenOut;  // the terminal: 0 and 2, or both one descriptor of /dev/tty
bool escapes;  // TERM allows them
bool entered;  // raw mode on, and the alternate screen with escapes
volatile sig_atomic_t resized;
termios saved;  // the mode to give back
// What the windows look like now, and what the terminal shows.
char screen[ScreenBytes], shown[ScreenBytes];
int length, shownLength, lineStart, inner;
uint8_t input[32];
int inputAt, inputCount;
DisplayEvent release;  // the release due after a press

void OnResize(int) { resized = 1; }

void Write(const char* text, int bytes) {
  ssize_t ignored = write(screenOut, text, static_cast<size_t>(bytes));
  (void)ignored;
}

// The terminal's foreground process group; -1 when standard input is no terminal of this
// session (any more: it hung up).
int Foreground() {
  int group;
  return linux_call::Control(keysIn, TIOCGPGRP, &group) == 0 ? group : -1;
}

// ioctl rather than tcgetattr: the same request, and the image imports nothing new for it.
void Enter() {
  if (entered || EndRequested()) return;
  int group = Foreground();
  // Gone while a command had it: nobody can answer any more, as when a display is lost.
  if (group < 0) RequestEnd(EndDisplayLost);
  if (group != linux_call::GetProcessGroup() || linux_call::Control(keysIn, TCGETS, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Keys typed before (for a command that did not read them) are dropped, not taken as
  // answers to a dialog nobody has seen yet.
  linux_call::Control(keysIn, TCSETSF, &raw);
  entered = true;
  shownLength = 0;
  if (escapes) Write("\33[?1049h\33[?25l", 14);
}

void Append(char c) {
  if (length < ScreenBytes) screen[length++] = c;
}

// Raw bytes of the driver's own (frames, escape sequences).
void Put(const char* text) {
  while (*text) Append(*text++);
}

void Repeat(char c, int count) {
  while (count-- > 0) Append(c);
}

// Text from a window: control characters (C0, DEL and the C1 controls, U+0080..U+009F) as '?'.
void PutText(const char* text, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    unsigned c = static_cast<uint8_t>(text[i]);
    if (c == 0xC2 && i + 1 < bytes && (static_cast<uint8_t>(text[i + 1]) & 0xE0) == 0x80) ++i, c = '?';
    Append(c < ' ' || c == 0x7F ? '?' : static_cast<char>(c));
  }
}

void BeginLine() {
  if (escapes) Put("| ");
  lineStart = length;
}

// Cuts what was put since lineStart at `limit` cells (escape sequences take none, a wide
// character two, a combining mark none); returns the cells kept.
int Cut(int limit) {
  int cells = 0;
  for (int i = lineStart; i < length;) {
    if (screen[i] == '\33') {
      while (i < length && screen[i] != 'm') ++i;
      ++i;
      continue;
    }
    const int at = i, width = CharacterCells(screen, length, &i);
    if (cells + width > limit) {  // a wide character that would stand over the edge goes too
      length = at;
      if (escapes) Put("\33[m");
      return cells;
    }
    cells += width;
  }
  return cells;
}

// Ends a line of `inner` cells at most; in a frame, padded to its edge.
void EndLine() {
  int cells = Cut(inner);
  if (escapes) {
    Repeat(' ', inner - cells);
    Put(" |");
  }
  Put("\n");
}

// 0: text, 1: a push button of the row, 2: a status line; -1: not shown in text.
int KindOf(const Window& c) {
  if (IsPushButton(&c)) return c.style & WS_DISABLED ? -1 : 1;
  if (c.classIndex > StaticClass) return 2;
  if (c.classIndex != StaticClass || !c.text[0]) return -1;
  unsigned type = c.style & 0x0F;
  return type == SS_ICON ? -1 : type == SS_RIGHT ? 2 : 0;
}

// A frame's top and bottom edge, and the rule under its caption.
void Rule() {
  if (!escapes) return;
  Put("+");
  Repeat('-', inner + 2);
  Put("+\n");
}

void DrawWindow(const Window& top) {
  Rule();
  BeginLine();
  PutText(top.text, lstrlen(top.text));
  EndLine();
  Rule();
  for (int kind = 0; kind < 3; ++kind) {
    bool row = false;
    for (Window& c : windows) {
      if (!IsChildOf(c, HandleOf(&top)) || !(c.style & WS_VISIBLE) || KindOf(c) != kind) continue;
      char plain[WindowTextBytes];
      int underline;
      int bytes = StripMnemonic(c.text, lstrlen(c.text), plain, &underline,
                                kind == 1 || (c.classIndex == StaticClass && !(c.style & SS_NOPREFIX)));
      if (kind == 0) {
        Line lines[MaxLines];
        int count = WrapText(nullptr, plain, inner, lines, MaxLines);
        for (int i = 0; i < count; ++i) {
          BeginLine();
          PutText(plain + lines[i].start, lines[i].bytes);
          EndLine();
        }
        continue;
      }
      if (kind == 1) {
        if (!row) BeginLine();
        row = true;
        bool marked = (c.style & 0x0F) == BS_DEFPUSHBUTTON;
        Put(marked ? "[>" : "[ ");
        int from = 0;
        if (underline >= 0) {  // the access key underlined, or in plain lines in parentheses
          PutText(plain, underline);
          Put(escapes ? "\33[4m" : "(");
          PutText(plain + underline, 1);
          Put(escapes ? "\33[24m" : ")");
          from = underline + 1;
        }
        PutText(plain + from, bytes - from);
        Put(marked ? "<] " : " ] ");
        continue;
      }
      BeginLine();
      if (c.classIndex > StaticClass) {
        unsigned range = GetWindowWord(HandleOf(&c), 0);
        unsigned percent = range ? GetWindowWord(HandleOf(&c), 2) * 100u / range : 0;
        if (percent > 100) percent = 100;
        Put("[");
        Repeat('#', percent * BarCells / 100);
        Repeat('-', BarCells - percent * BarCells / 100);
        char number[16];
        wsprintf(number, sizeof number, "] %3u%%  ", percent);
        Put(number);
      }
      PutText(plain, bytes);
      EndLine();
    }
    if (row) EndLine();
  }
  Rule();
}

// Whether the first `bytes` bytes of the screen are the ones shown (a loop of its own: the
// image imports no memcmp for it).
__attribute__((noinline)) bool Shown(int bytes) {
  for (int i = 0; i < bytes; ++i)
    if (screen[i] != shown[i]) return false;
  return true;
}

// Where the last line of a screen begins.
__attribute__((noinline)) int LastLine(const char* text, int bytes) {
  int at = bytes - 1;
  while (at > 0 && text[at - 1] != '\n') --at;
  return at;
}

void Leave() {
  if (!entered) return;
  entered = false;
  if (escapes) Write("\33[?25h\33[?1049l", 14);
  linux_call::Control(keysIn, TCSETS, &saved);
}

// Ctrl+Z at the dialog: the terminal as it was found (its mode, its main screen and cursor),
// then the stop itself, as the default action would; at the continuation (fg) the next event
// takes the terminal again and draws the whole screen anew. Async-signal-safe: a write and
// ioctls.
void OnStop(int) {
  Leave();
  signal(SIGTSTP, SIG_DFL);
  static const uint64_t stop = uint64_t{1} << (SIGTSTP - 1);  // blocked in its own handler
  linux_call::UnblockSignals(&stop);
  linux_call::Kill(linux_call::GetPid(), SIGTSTP);
  signal(SIGTSTP, OnStop);
}

void Render() {
  winsize size;
  int columns = linux_call::Control(screenOut, TIOCGWINSZ, &size) == 0 && size.ws_col ? size.ws_col : MaxColumns;
  if (columns > MaxColumns) columns = MaxColumns;
  inner = columns - (escapes ? 4 : 1);
  if (inner < MinInner) inner = MinInner;
  length = 0;
  // Plain lines show the active window alone: a question without the dialog under it again.
  Window* active = ActiveWindow();
  for (Window& top : windows)
    if (top.used && IsTopLevel(&top) && (top.style & WS_VISIBLE) && (escapes || &top == active))
      DrawWindow(top);
  if (!length || EndRequested()) {
    Leave();
    return;
  }
  Enter();
  if (!entered || (length == shownLength && Shown(length))) return;
  if (escapes) {
    Write("\33[H\33[J", 6);
    Write(screen, length);
  } else {
    // When nothing above it changed, only the last line is written again, below the old one.
    int last = LastLine(screen, length);
    if (!shownLength || last != LastLine(shown, shownLength) || !Shown(last)) last = 0;
    Write(screen + last, length - last);
  }
  memmove(shown, screen, length);
  shownLength = length;
}

bool CanAsk() { return true; }
void Show(int, bool) { Render(); }
void Present(int, const Canvas&, const Rect&) { Render(); }

// The next key from the bytes read: sequences for the arrows and Shift+Tab, Escape and a key
// for Alt and that key, a lone Escape, or a character. False for bytes that make no key.
bool NextKey(DisplayEvent* e) {
  *e = DisplayEvent{EventKind::KeyDown, 0, 0, 0, 0, 0, 0};
  unsigned c = input[inputAt++];
  if (c == 0x1B && inputAt < inputCount) {
    c = input[inputAt++];
    if (c == '[' || c == 'O') {
      while (inputAt < inputCount && input[inputAt] < 0x40) ++inputAt;  // parameters
      if (inputAt == inputCount) return false;
      c = input[inputAt++];
      if (c == 'Z') {
        e->key = VK_TAB;
        e->modifiers = ModShift;
        return true;
      }
      if (c - 'A' >= 4u) return false;
      e->key = static_cast<uint8_t>("\x26\x28\x27\x25"[c - 'A']);  // up, down, right, left
      return true;
    }
    e->modifiers = ModAlt;
  }
  // Tab, Enter, Escape, Backspace, Space and the digits are their own virtual keys.
  unsigned key = c;
  if (c == '\n') {
    key = VK_RETURN;
  } else if (c == 0x7F) {
    key = VK_BACK;
  } else if (c - 'a' < 26u) {
    key = c - 32;
  } else if (c - 'A' < 26u) {
    e->modifiers |= ModShift;
  } else if (c > ' ' && c - '0' >= 10u) {
    key = 0;  // punctuation and the rest type a character only
  }
  e->key = static_cast<uint16_t>(key);
  e->text = static_cast<uint8_t>(c);
  return true;
}

bool NextEvent(DisplayEvent* event, int timeoutMs) {
  if (release.kind == EventKind::KeyUp) {
    *event = release;
    release.kind = EventKind::None;
    return true;
  }
  const uint32_t start = GetTickCount();
  for (;;) {
    if (inputAt < inputCount) {
      if (!NextKey(event)) continue;
      release = *event;
      release.kind = EventKind::KeyUp;
      release.text = 0;
      return true;
    }
    if (resized) {
      resized = 0;
      shownLength = 0;
    }
    // Takes the terminal back after a command, redraws after a resize, gives it back at an
    // end request.
    if (!entered || !shownLength || EndRequested()) Render();
    if (!entered) {  // the terminal is not the run's now: its keys are not read (a pause, not a wait)
      if (timeoutMs) WaitReadable(-1, 10, GetTickCount());
      return false;
    }
    const int ready = WaitReadable(keysIn, timeoutMs, start);
    if (ready < 0) return false;
    if (ready > 0) {
      const ssize_t n = read(keysIn, input, sizeof input);
      inputAt = 0;
      inputCount = n > 0 ? static_cast<int>(n) : 0;
      if (n <= 0) RequestEnd(EndDisplayLost);  // the terminal hung up
    }
  }
}

// Whether keysIn and screenOut are a terminal with the run in its foreground.
bool OwnTerminal() {
  termios mode;
  return Foreground() == linux_call::GetProcessGroup() && linux_call::Control(screenOut, TCGETS, &mode) == 0;
}

}  // namespace

const DisplayDriver* OpenTerminalDriver() {
  keysIn = 0;
  screenOut = 2;
  if (!OwnTerminal()) {
    // Output to a pipe or a file, or keys from one: the person is at the controlling terminal.
    // Without one (no session terminal, a background run) the run is unattended.
    screenOut = keysIn = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keysIn < 0 || !OwnTerminal()) {
      if (keysIn > 0) close(keysIn);
      keysIn = 0;
      return nullptr;
    }
  }
  plat::controllingTerminal = keysIn;
  const char* term = getenv("TERM");
  escapes = term && term[0] && lstrcmpi(term, "dumb") != 0;
  signal(SIGWINCH, OnResize);
  // Ignored from the start (no job control) stays so.
  if (signal(SIGTSTP, OnStop) == SIG_IGN) signal(SIGTSTP, SIG_IGN);
  // The headless driver's table, changed where a terminal does differently: once chosen, the
  // driver is never headless again in this run (tests take the headless driver anew).
  DisplayDriver* terminal = const_cast<DisplayDriver*>(HeadlessDriver());
  terminal->name = "terminal";
  plat::releaseTerminal = Leave;
  terminal->CanAsk = CanAsk;
  terminal->Show = Show;
  terminal->Present = Present;
  terminal->NextEvent = NextEvent;
  return terminal;
}

}  // namespace winsys

