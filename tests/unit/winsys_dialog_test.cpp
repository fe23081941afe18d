// The dialog manager: templates, keyboard handling, buttons, EndDialog from nested handlers.
#include <string>
#include <vector>

#include "winsys_support.h"

namespace winsys_test {
namespace {

// Runs modal dialogs built from in-memory templates on the headless driver and checks the
// commands, focus and results they produce. DialogBoxIndirect does not return until the dialog has
// ended, so a scenario is queued beforehand as Script steps that act while the dialog's own loop
// is running. The dialog procedures log into the file-level vectors, which the tests compare after
// the dialog is gone. Run adds a last step that posts command 99, and RecordingDialogProc answers
// it by ending the dialog with 42. Tests that loop over cases clear the log and reset the window
// system between them.
std::vector<int> commands;  // every WM_COMMAND id the dialog procedure saw
// Order log of the nested EndDialog test: the procedure and the test body both append to it, so it
// shows which of them ran first.
std::vector<std::string> events;
// Answer to WM_INITDIALOG. A test sets it before opening the dialog, because the message arrives
// before any script step can run.
BOOL initResult = TRUE;

// Logs a command before looking at its id, so a run ended by command 99 has 99 as the last entry
// of commands. FALSE for other messages leaves them to the dialog manager.
BOOL RecordingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return initResult;
  if (message == WM_COMMAND) {
    commands.push_back(wParam);
    if (wParam == 99) EndDialog(dialog, 42);
    return TRUE;
  }
  return FALSE;
}

class Dialogs : public WinsysTest {
 protected:
  // The logs are globals and outlive a test, so they are emptied here; initResult goes back to
  // TRUE because one test leaves it FALSE.
  void SetUp() override {
    WinsysTest::SetUp();
    commands.clear();
    events.clear();
    initResult = TRUE;
  }
  // Buttons 1 (default), 2, 3 (disabled), a static, button 4, and "&About" (112).
  static std::vector<uint8_t> FourButtons() {
    // The order of the Add calls is the tab order. With 3 disabled and the static skipped, Tab
    // goes 1, 2, 4, 112 and then back to 1.
    TemplateBuilder b(kDialogStyle, 10, 10, 200, 100, "Keys");
    b.Add({1, kButton, "", kDefPush, 10, 10, 50, 14, "&Setup"})
        .Add({2, kButton, "", kPush, 10, 30, 50, 14, "Cancel"})
        .Add({3, kButton, "", kPush | WS_DISABLED, 10, 50, 50, 14, "&Off"})
        .Add({50, kStatic, "", 0x50020000, 70, 10, 100, 20, "&Label"})
        .Add({4, kButton, "", kPush, 10, 70, 50, 14, "Four"})
        .Add({112, kButton, "", kPush, 70, 70, 50, 14, "&About"});
    return b.Build();
  }
  // Runs the dialog with the script, ending it with command 99 once the script is done.
  int Run(const std::vector<uint8_t>& t, Script& script, HWND* dialog) {
    // The step takes a pointer because the handle is still 0 here; the test's first step must
    // store the dialog in it, or the post goes to no window and the dialog is not ended with 42.
    // The command is posted, so the dialog's loop delivers it after the step has returned.
    script.Then([dialog] { PostMessage(*dialog, WM_COMMAND, 99, 0); });
    return DialogBoxIndirect(0, t.data(), 0, RecordingDialogProc);
  }
};

// Holds only while a step runs: the dialog is then the topmost top-level window. Before and after
// the run there is no dialog to find.
HWND ActiveDialog() { return GetTopWindow(0); }

TEST_F(Dialogs, TabAndShiftTabVisitEnabledTabStopsInOrder) {
  std::vector<uint8_t> t = FourButtons();
  std::vector<int> seen;
  Script script;
  HWND dialog = 0;
  // Gives the id of the focused control, 0 when the dialog itself has the focus, and -1 when it is
  // none of these. Ids 3 and 50 are included so that a wrong stop on them shows up by number.
  auto focusId = [] {
    HWND f = GetFocus();
    HWND d = ActiveDialog();
    for (int id : {1, 2, 3, 4, 50, 112})
      if (GetDlgItem(d, id) == f) return id;
    return f == d ? 0 : -1;
  };
  // Each step notes the focus first and then presses a key, so an entry in seen is the effect of
  // the key pressed one step earlier. This first entry is the focus the dialog opened with.
  script.Then([&] {
    dialog = ActiveDialog();
    seen.push_back(focusId());
    winsys::HeadlessKey(winsys::VK_TAB, 0, '\t');
  });
  // These four steps note 2, 4, 112 and 1, each followed by a Tab. The last Tab leads to 2, from
  // where the two Shift+Tab steps go back to 1 and then wrap round to 112.
  for (int i = 0; i < 4; ++i)
    script.Then([&] {
      seen.push_back(focusId());
      winsys::HeadlessKey(winsys::VK_TAB, 0, '\t');
    });
  script.Then([&] {
    seen.push_back(focusId());
    winsys::HeadlessKey(winsys::VK_TAB, winsys::ModShift, '\t');
  });
  script.Then([&] {
    seen.push_back(focusId());
    winsys::HeadlessKey(winsys::VK_TAB, winsys::ModShift, '\t');
  });
  script.Then([&] { seen.push_back(focusId()); });
  EXPECT_EQ(Run(t, script, &dialog), 42);
  // The focus starts on the first tab stop; 3 is disabled and the static is no tab stop.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 112, 1, 2, 1, 112}));
  EXPECT_EQ(commands, std::vector<int>{99}) << "Tab never commands";
}

// Each case makes one change in a fresh dialog whose focus starts on button 1, then checks two
// things that must move together: the focus and the default look.
TEST_F(Dialogs, ArrowsMoveAsTabDoesAndAHiddenOrDisabledFocusMovesOn) {
  struct Case {
    const char* what;
    std::function<void(HWND)> act;
    int focus;  // the control with the focus afterwards
    int look;   // the push button with the default look
  } cases[] = {
      {"Right", [](HWND) { winsys::HeadlessKey(winsys::VK_RIGHT); }, 2, 2},
      {"Down, Down", [](HWND) { winsys::HeadlessKey(winsys::VK_DOWN); winsys::HeadlessKey(winsys::VK_DOWN); }, 4, 4},
      {"Left wraps to the last", [](HWND) { winsys::HeadlessKey(winsys::VK_LEFT); }, 112, 112},
      {"Up", [](HWND) { winsys::HeadlessKey(winsys::VK_UP); }, 112, 112},
      // The focused button disabled, or hidden: the next tab stop takes the focus and its look.
      {"focused button disabled", [](HWND d) { EnableWindow(GetDlgItem(d, 1), FALSE); }, 2, 2},
      {"focused button hidden", [](HWND d) { ShowWindow(GetDlgItem(d, 1), SW_HIDE); }, 2, 2},
      {"another button disabled", [](HWND d) { EnableWindow(GetDlgItem(d, 4), FALSE); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> t = FourButtons();
    Script script;
    HWND dialog = 0;
    // Both stay -1 if no listed button has the focus or the default look, which no case expects.
    int focus = -1, look = -1;
    script.Then([&] {
      dialog = ActiveDialog();
      c.act(dialog);
    });
    // Reading happens in a second step because the keys are only queued by the first; the dialog's
    // loop has to handle them in between.
    script.Then([&] {
      for (int id : {1, 2, 4, 112}) {
        HWND b = GetDlgItem(dialog, id);
        if (GetFocus() == b) focus = id;
        // A button tells through its dialog code whether it is drawn as the default one. If
        // several claimed it, the last id in the list would be kept.
        if (SendMessage(b, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) look = id;
      }
    });
    EXPECT_EQ(Run(t, script, &dialog), 42);
    EXPECT_EQ(focus, c.focus);
    EXPECT_EQ(look, c.look);
    EXPECT_EQ(commands, std::vector<int>{99}) << "moving the focus never commands";
    // Run adds a 99 for each case, so without clearing the second case would already compare {99,
    // 99} with {99}.
    commands.clear();
    // Gives the next case an empty window system with the headless driver selected, so nothing of
    // this dialog carries over.
    winsys::ResetWindowSystem();
    winsys::UseDriver(winsys::HeadlessDriver());
  }
}

// Each case performs one action and names the command it must give, with 0 for none. Enter goes to
// the focused push button before the default id counts, while Escape and both ways of closing give
// 2.
TEST_F(Dialogs, EnterGivesTheDefaultIdEscapeAndCloseGiveTwo) {
  struct Case {
    const char* what;
    std::function<void(HWND)> act;
    int expected;
  };
  std::vector<Case> cases = {
      {"Enter on the default button", [](HWND) { winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r'); }, 1},
      {"Enter after DM_SETDEFID 2 and the style swap",
       [](HWND d) {
         // Button 1 has the focus when this starts. The default id and the look are moved to 2
         // first; disabling 1 then pushes the focus on to 2, so the focus and the default id agree
         // when Enter arrives.
         SendMessage(d, DM_SETDEFID, 2, 0);
         SendDlgItemMessage(d, 1, BM_SETSTYLE, BS_PUSHBUTTON, 1);
         SendDlgItemMessage(d, 2, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
         EnableWindow(GetDlgItem(d, 1), FALSE);
         winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r');
       },
       2},
      {"Enter on a focused push button",
       [](HWND d) {
         // Button 1 is still the template's default, so a result of 4 shows that the focused push
         // button wins over it.
         SetFocus(GetDlgItem(d, 4));
         winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r');
       },
       4},
      {"Escape", [](HWND) { winsys::HeadlessKey(winsys::VK_ESCAPE, 0, 0x1B); }, 2},
      {"window manager's close", [](HWND d) { winsys::HeadlessClose(d); }, 2},
      {"close box",
       [](HWND d) {
         RECT r;
         GetWindowRect(d, &r);
         // Canvas points count from the window's own top-left corner, so only the width is needed
         // from the screen rectangle. The click lands 13 pixels in from the right edge and 11 down
         // from the top.
         winsys::HeadlessClickCanvas(d, r.right - r.left - 3 - 2 - 8, 3 + 8);
       },
       2},
      {"Alt+A mnemonic", [](HWND) { winsys::HeadlessKey('A', winsys::ModAlt, 'a'); }, 112},
      {"plain letter mnemonic", [](HWND) { winsys::HeadlessKey('A', 0, 'a'); }, 112},
      {"disabled button's mnemonic", [](HWND) { winsys::HeadlessKey('O', winsys::ModAlt, 'o'); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    commands.clear();
    std::vector<uint8_t> t = FourButtons();
    Script script;
    HWND dialog = 0;
    script.Then([&] {
      dialog = ActiveDialog();
      c.act(dialog);
    });
    EXPECT_EQ(Run(t, script, &dialog), 42);
    std::vector<int> expected = {99};
    // The case's command must come before the closing 99, giving {2, 99} for Escape; a case with 0
    // expects {99} alone.
    if (c.expected) expected.insert(expected.begin(), c.expected);
    EXPECT_EQ(commands, expected);
    winsys::ResetWindowSystem();
    winsys::UseDriver(winsys::HeadlessDriver());
  }
}

// Splits a click into press and release to show that the command belongs to the release, and only
// if the pointer is still over the button.
TEST_F(Dialogs, ButtonCommandsOnlyOnReleaseInside) {
  struct Case {
    const char* what;
    int id;
    bool releaseInside;
    bool expectCommand;
  } cases[] = {
      {"click", 2, true, true},
      {"pressed, released outside", 2, false, false},
      {"disabled button", 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    commands.clear();
    std::vector<uint8_t> t = FourButtons();
    Script script;
    HWND dialog = 0;
    bool pushedIn = false;
    script.Then([&] {
      dialog = ActiveDialog();
      winsys::HeadlessMouse(GetDlgItem(dialog, c.id), winsys::EventKind::ButtonDown, 5, 5);
    });
    // By this step the press has been handled, so the capture can be read. The capture is also
    // what brings an outside release back to the button, which then lets go without a command.
    script.Then([&] {
      HWND b = GetDlgItem(dialog, c.id);
      pushedIn = GetCapture() == b;
      // The outside point lies beyond both the width and the height of the button; its coordinates
      // are still relative to the button, like those of the press.
      int x = c.releaseInside ? 6 : 200, y = c.releaseInside ? 6 : 90;
      winsys::HeadlessMouse(b, winsys::EventKind::MouseMove, x, y);
      winsys::HeadlessMouse(b, winsys::EventKind::ButtonUp, x, y);
    });
    EXPECT_EQ(Run(t, script, &dialog), 42);
    // Button 3 is the disabled one: it never takes the press, so it holds no capture and gives no
    // command.
    EXPECT_EQ(pushedIn, c.id != 3) << "an enabled button holds the mouse while pressed";
    std::vector<int> expected = {99};
    if (c.expectCommand) expected.insert(expected.begin(), c.id);
    EXPECT_EQ(commands, expected);
    winsys::ResetWindowSystem();
    winsys::UseDriver(winsys::HeadlessDriver());
  }
}

// The outer handler of command 1 runs a nested pump that delivers command 2, whose handler
// calls EndDialog; the dialog must live on until the outer handler returns.
HWND nestedDialog;
// Command 1 is posted from WM_INITDIALOG so that it runs from the dialog's own loop, not during
// creation. That makes the pump below a loop inside a handler inside a loop.
BOOL NestedProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    nestedDialog = dialog;
    PostMessage(dialog, WM_COMMAND, 1, 0);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (wParam == 1) {
    events.push_back("outer begins");
    // Posting leaves command 2 in the queue until the pump below takes it, so its handler runs
    // while this one is still on the stack.
    PostMessage(dialog, WM_COMMAND, 2, 0);
    MSG msg;
    // Runs until the queue is empty and does not look at the dialog's state, so it carries on
    // after the nested EndDialog.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    events.push_back(IsWindow(dialog) ? "outer ends, dialog alive" : "outer ends, dialog gone");
    return TRUE;
  }
  if (wParam == 2) {
    events.push_back("nested EndDialog");
    // Only settles the result and asks for the end. The window remains until the dialog's loop
    // gets control back, so the outer handler can still use its handle.
    EndDialog(dialog, 7);
    return TRUE;
  }
  return FALSE;
}

TEST_F(Dialogs, EndDialogFromANestedHandlerEndsAfterTheOuterReturns) {
  TemplateBuilder b(kDialogStyle, 0, 0, 100, 50, "Nested");
  b.Add({1, kButton, "", kDefPush, 5, 5, 40, 14, "One"});
  std::vector<uint8_t> t = b.Build();
  int result = DialogBoxIndirect(0, t.data(), 0, NestedProc);
  events.push_back("returned");
  EXPECT_EQ(result, 7);
  EXPECT_EQ(events, (std::vector<std::string>{"outer begins", "nested EndDialog",
                                              "outer ends, dialog alive", "returned"}));
  EXPECT_FALSE(IsWindow(nestedDialog)) << "destroyed once the loop is left";
}

// On TRUE the dialog manager puts the focus on the first tab stop, button 1. On FALSE it leaves
// the focus alone, and as this procedure sets none, the dialog itself has it.
TEST_F(Dialogs, InitDialogResultDecidesTheFocus) {
  for (BOOL init : {TRUE, FALSE}) {
    initResult = init;
    std::vector<uint8_t> t = FourButtons();
    Script script;
    HWND dialog = 0, focus = 0, expected = 0;
    script.Then([&] {
      dialog = ActiveDialog();
      focus = GetFocus();
      // Looked up inside the step because the control exists only while the dialog is open;
      // afterwards only the stored handles are compared.
      expected = init ? GetDlgItem(dialog, 1) : dialog;
    });
    EXPECT_EQ(Run(t, script, &dialog), 42);
    EXPECT_EQ(focus, expected) << "WM_INITDIALOG returned " << init;
    winsys::ResetWindowSystem();
    winsys::UseDriver(winsys::HeadlessDriver());
  }
}

// Nobody there: a dialog that refuses every close must still end, or the program would wait
// for ever; the loops around it end too.
BOOL RefusingProc(HWND, UINT message, WPARAM, LPARAM) {
  // Only the number of entries matters here. The command is reported as handled but EndDialog is
  // never called, which is the refusal.
  if (message == WM_COMMAND) commands.push_back(0);
  return message == WM_INITDIALOG || message == WM_COMMAND;
}

TEST_F(Dialogs, NobodyThereEndsEvenADialogThatRefusesToClose) {
  std::vector<uint8_t> t = FourButtons();
  // There is no Script, so no input ever comes and the window system has to end the dialog itself,
  // with result 0. The bounds below ask for more than one attempt but not an endless series.
  EXPECT_EQ(DialogBoxIndirect(0, t.data(), 0, RefusingProc), 0);
  EXPECT_GE(commands.size(), 2u) << "it was asked to close more than once";
  EXPECT_LE(commands.size(), 16u);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT)) << "passed on to the loops around";
}

// A dialog's loop that takes WM_QUIT must end the dialog and post the message again, with its exit
// code 5, or the loop around it would go on waiting.
TEST_F(Dialogs, QuitEndsTheDialogAndIsPostedAgain) {
  std::vector<uint8_t> t = FourButtons();
  Script script;
  script.Then([] { PostQuitMessage(5); });
  EXPECT_EQ(DialogBoxIndirect(0, t.data(), 0, RecordingDialogProc), 0);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(GetTopWindow(0), 0) << "the dialog is destroyed";
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 5);
}

TEST_F(Dialogs, AClassOfTheProgramFromAClassNameItemAndUnknownClassesLeftOut) {
  WNDCLASS wc = {};
  wc.lpfnWndProc = DefWindowProc;
  // Four extra bytes hold two words, at offsets 0 and 2; the step below uses the second.
  wc.cbWndExtra = 4;
  wc.lpszClassName = "Meter";
  ASSERT_TRUE(RegisterClass(&wc));
  TemplateBuilder b(kDialogStyle, 0, 0, 100, 60, "Classes");
  // The item names the class in lower case although it was registered as "Meter", so finding it
  // also shows that case is ignored.
  b.Add({201, 0, "meter", 0x50800000, 6, 6, 80, 12, ""})
      .Add({202, 0, "NoSuchClass", 0x50000000, 6, 20, 80, 12, ""})
      .Add({1, kButton, "", kDefPush, 6, 40, 40, 14, "OK"});
  std::vector<uint8_t> t = b.Build();
  // unknown starts at 1, so the check for 0 at the end can pass only if the step ran and found no
  // such control.
  HWND meter = 0, unknown = 1, ok = 0;
  Script script;
  script.Then([&] {
    HWND d = GetTopWindow(0);
    meter = GetDlgItem(d, 201);
    unknown = GetDlgItem(d, 202);
    ok = GetDlgItem(d, 1);
    SetWindowWord(meter, 2, 77);
    EXPECT_EQ(GetWindowWord(meter, 2), 77);
    PostMessage(d, WM_COMMAND, 99, 0);
  });
  EXPECT_EQ(DialogBoxIndirect(0, t.data(), 0, RecordingDialogProc), 42);
  EXPECT_NE(meter, 0);
  EXPECT_EQ(unknown, 0);
  EXPECT_NE(ok, 0) << "the items after an unknown one are still made";
}

}  // namespace
}  // namespace winsys_test
