// Message boxes: defaults, answers by key, click and script, the standard-error line, the
// owner's state while a box is open.
#include <functional>
#include <string>

#include "winsys_support.h"

namespace winsys_test {
namespace {

// Opens message boxes on the headless driver and checks the button they return, what they write to
// standard error and what happens to their owner meanwhile. MessageBox returns only when the box
// is answered, so keys and clicks are prepared as Script steps that run while it is open; with no
// step at all the default button is the answer. What must be seen during that time is copied into
// locals and checked afterwards. Standard error is captured around the calls because each box
// writes its caption and text there.
constexpr const char* kCaption = "Orvane Self-Extractor";

using MessageBoxes = WinsysTest;

HWND OpenBox() { return GetTopWindow(0); }  // the box is the most recent top-level window

TEST_F(MessageBoxes, NobodyThereGivesTheDefaultButton) {
  struct Case {
    unsigned type;
    int expected;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONHAND, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
  };
  // The answer is checked twice: DefaultAnswer works it out from the flags alone, and a real box
  // that gets no input must come to the same one.
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultAnswer(c.type), c.expected) << std::hex << c.type;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(0, "Question?", kCaption, c.type), c.expected) << std::hex << c.type;
    ::testing::internal::GetCapturedStderr();
  }
}

TEST_F(MessageBoxes, EachBoxIsOneLineOnStandardError) {
  ::testing::internal::CaptureStderr();
  // The line break inside the text is written as it is, so this box takes up two lines of output
  // while still ending in a single newline.
  MessageBox(0, "First line\nsecond line", kCaption, MB_OK | MB_ICONHAND);
  MessageBox(0, "Abort unzip operation?", kCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Orvane Self-Extractor: First line\nsecond line\n"
            "Orvane Self-Extractor: Abort unzip operation?\n");
}

TEST_F(MessageBoxes, AnswersByKeyClickAndScript) {
  struct Case {
    const char* what;
    unsigned type;
    std::function<void(HWND)> act;
    int expected;
  };
  // No is the default here, so a case that expects IDYES can pass only if its action really
  // answered the box.
  const unsigned question = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  std::vector<Case> cases = {
      {"Enter takes the second default", question,
       [](HWND) { winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r'); }, IDNO},
      {"Enter takes the first default", MB_YESNO,
       [](HWND) { winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r'); }, IDYES},
      {"click on Yes", question, [](HWND b) { winsys::HeadlessClick(GetDlgItem(b, IDYES)); }, IDYES},
      {"mnemonic Y", question, [](HWND) { winsys::HeadlessKey('Y', 0, 'y'); }, IDYES},
      {"Tab then Enter", question,
       [](HWND) {
         // The focus starts on No, the last button, so one Tab wraps round to Yes and Enter then
         // presses the focused button.
         winsys::HeadlessKey(winsys::VK_TAB, 0, '\t');
         winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r');
       },
       IDYES},
      {"Escape cancels", MB_OKCANCEL, [](HWND) { winsys::HeadlessKey(winsys::VK_ESCAPE, 0, 0x1B); },
       IDCANCEL},
      {"Escape closes an OK box", MB_OK, [](HWND) { winsys::HeadlessKey(winsys::VK_ESCAPE, 0, 0x1B); },
       IDOK},
      {"Escape cannot answer Yes/No: the default follows", MB_YESNO,
       [](HWND) { winsys::HeadlessKey(winsys::VK_ESCAPE, 0, 0x1B); }, IDYES},
      {"scripted answer", question,
       [](HWND) {
         // The answer is supplied while the box is already open, so the box must notice it without
         // any key or click.
         int yes = IDYES;
         ScriptMessageBoxAnswers(&yes, 1);
       },
       IDYES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script script;
    // OpenBox is called when the step runs, since the box does not exist yet when the step is
    // queued.
    script.Then([&] { c.act(OpenBox()); });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(0, "Abort unzip operation?", kCaption, c.type), c.expected);
    ::testing::internal::GetCapturedStderr();
    // Drops any scripted answer, so that the next case depends on its own action alone.
    ScriptMessageBoxAnswers(nullptr, 0);
    // A box that returned before its step ran might still give the expected button, so the step
    // itself must be shown to have run.
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(GetTopWindow(0), 0) << "the box is gone";
  }
}

// The owner keeps painting while its box is open, takes no input, and is active again after.
int ownerPaints;
// Counts the paint and still passes it on, so the owner behaves like a plain window with the
// default handling.
LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) ++ownerPaints;
  return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(MessageBoxes, OwnedCentredModalAndTheOwnerKeepsPainting) {
  WNDCLASS wc = {};
  wc.lpfnWndProc = OwnerProc;
  // A class background may be a system colour index plus one; the one keeps index 0 apart from "no
  // background".
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = "Owner";
  ASSERT_TRUE(RegisterClass(&wc));
  HWND owner = CreateWindow("Owner", "Owner", WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME,
                            100, 150, 420, 160, 0, 0, 0, nullptr);
  ASSERT_NE(owner, 0);
  HWND box = 0, popupWhileOpen = 0;
  // Starts as true, so the check for a disabled owner fails if the step never runs.
  bool ownerEnabledWhileOpen = true;
  int paintsBefore = 0;
  Script script;
  // The count is noted before the owner is invalidated, so only a later paint can raise it. Enter
  // waits for the next step, which gives the box's loop the time to deliver that paint.
  script.Then([&] {
    box = GetLastActivePopup(owner);
    popupWhileOpen = box;
    ownerEnabledWhileOpen = IsWindowEnabled(owner);
    paintsBefore = ownerPaints;
    InvalidateRect(owner, nullptr, TRUE);
  });
  script.Then([&] { winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r'); });
  ownerPaints = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(owner, "Text", kCaption, MB_OKCANCEL), IDOK);
  ::testing::internal::GetCapturedStderr();
  // With no box open the same call gives the owner itself, as the last check shows; any other
  // window here is the box.
  EXPECT_NE(popupWhileOpen, owner) << "GetLastActivePopup gives the open box";
  EXPECT_NE(popupWhileOpen, 0);
  EXPECT_FALSE(ownerEnabledWhileOpen);
  EXPECT_GT(ownerPaints, paintsBefore) << "the owner painted while the box was open";
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetLastActivePopup(owner), owner);
}

// Opens a box with a text far too long for one line over an owner at a known place, and measures
// it from inside a step while its windows exist.
TEST_F(MessageBoxes, CentredOnTheOwnerWithWrappedText) {
  HWND owner = 0;
  WNDCLASS wc = {};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "Plain";
  ASSERT_TRUE(RegisterClass(&wc));
  owner = CreateWindow("Plain", "", WS_POPUP | WS_VISIBLE, 300, 200, 400, 200, 0, 0, 0, nullptr);
  // A run of 60 letters without a blank, followed by 40 words of five characters with their
  // blanks, makes 260 characters.
  std::string longText(60, 'x');
  for (int i = 0; i < 40; ++i) longText += " word";
  RECT boxRect = {}, ownerRect = {}, textRect = {};
  int textHeight = 0;
  Script script;
  script.Then([&] {
    HWND box = GetLastActivePopup(owner);
    GetWindowRect(box, &boxRect);
    GetWindowRect(owner, &ownerRect);
    HWND text = GetDlgItem(box, -1);  // the text's static
    GetWindowRect(text, &textRect);
    TEXTMETRIC tm;
    HDC dc = GetDC(box);
    // Measures the height of one text line in this font. The old font is selected back before the
    // new one is deleted, because a font must not be deleted while a device context uses it.
    LOGFONT lf = {};
    lf.lfHeight = -11;
    lstrcpy(lf.lfFaceName, "MS Sans Serif");
    HFONT f = CreateFontIndirect(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(f);
    ReleaseDC(box, dc);
    textHeight = tm.tmHeight;
  });
  ::testing::internal::CaptureStderr();
  MessageBox(owner, longText.c_str(), kCaption, MB_OK);
  ::testing::internal::GetCapturedStderr();
  // Left plus right is twice the centre, so comparing sums avoids halving. The owner spans 300 to
  // 700, which gives 1000, and a difference of 1 is half a pixel of rounding.
  EXPECT_LE(std::abs((boxRect.left + boxRect.right) - (ownerRect.left + ownerRect.right)), 1);
  EXPECT_LE(std::abs((boxRect.top + boxRect.bottom) - (ownerRect.top + ownerRect.bottom)), 1);
  ASSERT_GT(textHeight, 0);
  // The division drops any part of a line, so the static must be at least three full lines high.
  EXPECT_GE((textRect.bottom - textRect.top) / textHeight, 3) << "the long text wraps";
  EXPECT_LE(textRect.right - textRect.left, 440);
}

}  // namespace
}  // namespace winsys_test
