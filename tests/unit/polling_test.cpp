// Polling between output blocks and during the job's waits: which messages ask "Abort unzip
// operation?", which are dropped and which are dispatched.
#include <signal.h>

#include <vector>

#include "package/startup.h"
#include "ui/polling.h"
#include "test_support.h"
#include "winsys_support.h"

namespace {

using namespace plat;

std::vector<UINT> dispatched;  // messages that reached a window procedure

LRESULT RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_PAINT && m != WM_ERASEBKGND && m != WM_SETCURSOR && m != WM_CREATE &&
      m != WM_ENABLE && m != WM_SETFOCUS && m != WM_KILLFOCUS)
    dispatched.push_back(m);
  return DefWindowProc(w, m, wp, lp);
}

class Polling : public winsys_test::WinsysTest {
 protected:
  void SetUp() override {
    WinsysTest::SetUp();
    WNDCLASS c = {};
    c.lpfnWndProc = RecordingProc;
    c.lpszClassName = "PollTestWindow";
    RegisterClass(&c);
    dialog = CreateWindow("PollTestWindow", "", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, 0, 0, 1, nullptr);
    child = CreateWindow("PollTestWindow", "", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, dialog, 2, 1, nullptr);
    grandchild = CreateWindow("PollTestWindow", "", WS_CHILD | WS_VISIBLE, 1, 1, 10, 10, child, 3, 1, nullptr);
    other = CreateWindow("PollTestWindow", "", WS_POPUP | WS_VISIBLE, 300, 10, 100, 100, 0, 0, 1, nullptr);
    run.dialogWindow = dialog;
    dispatched.clear();
  }
  void TearDown() override {
    testing_support::ResetRunState();
    ScriptMessageBoxAnswers(nullptr, 0);
    WinsysTest::TearDown();
  }
  HWND dialog = 0, child = 0, grandchild = 0, other = 0;
};

TEST_F(Polling, InputAimedAtTheDialogAsksAndIsNeverDispatched) {
  enum Target { Dialog, Child, Grandchild, Other };
  struct Case {
    const char* what;
    Target target;
    UINT message;
    LPARAM lParam;
    int answer;       // 0: no question may be asked
    bool dispatches;  // handed on to the window
  } cases[] = {
      {"click on the dialog, Yes", Dialog, WM_LBUTTONDOWN, 0, IDYES, false},
      {"click on a button, No", Child, WM_LBUTTONDOWN, 0, IDNO, false},
      {"double click", Child, WM_LBUTTONDBLCLK, 0, IDYES, false},
      {"title bar", Dialog, WM_NCLBUTTONDOWN, 0, IDYES, false},
      {"title bar double click", Dialog, WM_NCLBUTTONDBLCLK, 0, IDNO, false},
      {"key press", Child, WM_KEYDOWN, 0, IDYES, false},
      {"character, bit 31 set", Dialog, WM_CHAR, static_cast<LPARAM>(0x80000000u), IDYES, false},
      {"character, bit 31 clear", Dialog, WM_CHAR, 0, 0, false},
      {"mouse move", Dialog, WM_MOUSEMOVE, 0, 0, false},
      {"title bar mouse move", Dialog, WM_NCMOUSEMOVE, 0, 0, false},
      {"click on another window", Other, WM_LBUTTONDOWN, 0, 0, false},
      {"click on a child's child", Grandchild, WM_LBUTTONDOWN, 0, 0, false},
      {"system key", Dialog, WM_SYSKEYDOWN, 0, 0, true},
      {"right button", Child, WM_RBUTTONDOWN, 0, 0, true},
      {"button release", Child, WM_LBUTTONUP, 0, 0, true},
      {"key release", Dialog, WM_KEYUP, 0, 0, true},
      {"a command", Dialog, WM_COMMAND, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND target = c.target == Dialog ? dialog : c.target == Child ? child
                  : c.target == Grandchild ? grandchild : other;
    dispatched.clear();
    if (c.answer) ScriptMessageBoxAnswers(&c.answer, 1);
    ASSERT_TRUE(PostMessage(target, c.message, 0, c.lParam));
    testing::internal::CaptureStderr();
    uint16_t result = PollForCancel();
    std::string boxes = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.answer == IDYES ? 1 : 0);
    EXPECT_EQ(boxes, c.answer ? testing_support::MessageBoxLine("Abort unzip operation?") : "");
    bool reached = false;
    for (UINT m : dispatched) reached |= m == c.message;
    EXPECT_EQ(reached, c.dispatches);
    ScriptMessageBoxAnswers(nullptr, 0);
  }
}

TEST_F(Polling, OneQuestionEndsThePoll) {
  int no = IDNO;
  ScriptMessageBoxAnswers(&no, 1);
  PostMessage(dialog, WM_KEYUP, 0, 0);      // dispatched before the question
  PostMessage(child, WM_LBUTTONDOWN, 0, 0);  // asks
  PostMessage(child, WM_KEYDOWN, 0, 0);      // would ask too, but the poll has ended
  testing::internal::CaptureStderr();
  EXPECT_EQ(PollForCancel(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), testing_support::MessageBoxLine("Abort unzip operation?"));
  ASSERT_FALSE(dispatched.empty());
  EXPECT_EQ(dispatched[0], static_cast<UINT>(WM_KEYUP));
}

TEST_F(Polling, AnEndRequestAbortsWithoutAskingOrTakingInput) {
  // A signal or a lost display: the extraction ends as a confirmed abort does, at once; the
  // queue is left as it is (nobody is asked, nothing is dispatched).
  for (int reason : {SIGTERM, plat::EndDisplayLost}) {
    SCOPED_TRACE(reason);
    dispatched.clear();
    PostMessage(child, WM_LBUTTONDOWN, 0, 0);
    PostMessage(dialog, WM_COMMAND, 1, 0);
    RequestEnd(reason);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PollForCancel(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(dispatched.empty());
    RequestEnd(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PollForCancel(), 0);  // the click is still queued: it asks, No by default
    EXPECT_EQ(testing::internal::GetCapturedStderr(), testing_support::MessageBoxLine("Abort unzip operation?"));
    PumpMessages();
    EXPECT_EQ(dispatched, (std::vector<UINT>{WM_COMMAND}));
  }
}

TEST_F(Polling, PumpStopsAtQuitAndDropsIt) {
  PumpMessages();  // an empty queue returns at once
  EXPECT_TRUE(dispatched.empty());
  PostMessage(dialog, WM_COMMAND, 1, 0);
  PostMessage(child, WM_LBUTTONDOWN, 0, 0);  // everything is dispatched here, clicks too
  PostQuitMessage(0);
  PostMessage(dialog, WM_COMMAND, 2, 0);
  PumpMessages();
  EXPECT_EQ(dispatched, (std::vector<UINT>{WM_COMMAND, WM_LBUTTONDOWN}));
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // the quit was taken off the queue
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(msg.wParam, 2);
}

}  // namespace

namespace {

TEST_F(Polling, AQuestionIsAnsweredForNobodyWhileATimerRuns) {
  // The dialog's meter timer keeps running while a question of the extraction is open; with
  // nobody to answer, the question must still end (with its default button).
  ASSERT_NE(SetTimer(dialog, 69, 10, nullptr), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(dialog, "Abort unzip operation?", "Orvane Self-Extractor",
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), testing_support::MessageBoxLine("Abort unzip operation?"));
  KillTimer(dialog, 69);
}

}  // namespace
