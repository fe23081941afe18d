// The main dialog running the whole job in process, on the headless window system. The
// person's clicks and keys come from steps, run by a 1 ms ticker window that the dialog's own
// loops dispatch (the polling of the extraction and the waits included) and by the idle hook
// of the loops that would wait, so a step can act at any moment of the job and answer the
// questions it raises.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "core/data_path.h"
#include "core/events.h"
#include "job_scratch.h"
#include "package/configuration.h"
#include "package/messages.h"
#include "package/sfx_header.h"
#include "package/startup.h"
#include "job/job.h"
#include "job/target_folder.h"
#include "ui/job_events.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "walk_harness.h"
#include "winsys_support.h"
#include "zip_builder.h"
#include "glyph_sets.h"
#include "platform/winsys/font.h"
#include "platform/winsys/font_format.h"

namespace {

using namespace plat;
namespace fs = jobtest::fs;

// ---- Steps --------------------------------------------------------------------------------
struct Step {
  std::function<bool()> when;
  std::function<void()> act;
};
std::deque<Step> steps;

LRESULT TickerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER) return DefWindowProc(window, message, wParam, lParam);
  if (!steps.empty() && steps.front().when()) {
    Step s = std::move(steps.front());
    steps.pop_front();
    s.act();
  }
  if (steps.empty()) KillTimer(window, 1);
  return 0;
}

// Whether a control shows anything but the dialog's face colour on the canvas.
bool Painted(int id) {
  HWND control = GetDlgItem(run.dialogWindow, id);
  winsys::Rect r = winsys::WindowRectInCanvas(control);
  uint32_t face = winsys_test::SysPixel(COLOR_BTNFACE);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (winsys_test::PixelAt(control, x, y) != face) return true;
  return false;
}

bool BoxOpen() { return run.dialogWindow && GetLastActivePopup(run.dialogWindow) != run.dialogWindow; }

// The same steps from the loops that would wait (a message box's, the dialog's): while steps
// remain, an open question waits for its step instead of being answered for nobody.
bool StepsWhenIdle(void*) {
  if (steps.empty()) return false;
  if (steps.front().when()) {
    Step s = std::move(steps.front());
    steps.pop_front();
    s.act();
    return true;
  }
  return BoxOpen();
}
void Click(int id) { ASSERT_TRUE(winsys::HeadlessClick(GetDlgItem(run.dialogWindow, id))); }
void Answer(int id) { PostMessage(GetLastActivePopup(run.dialogWindow), WM_COMMAND, static_cast<WPARAM>(id), 0); }
void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The status line as the outermost "&Setup" left it.
std::string statusAfterSetup;
int setupDepth;

BOOL RecordingDialogProc(HWND d, UINT m, WPARAM w, LPARAM l) {
  bool setup = m == WM_COMMAND && w == SetupCommandId;
  setupDepth += setup;
  BOOL result = MainDialogProc(d, m, w, l);
  setupDepth -= setup;
  if (setup && setupDepth == 0) {
    char text[128] = {};
    GetWindowText(GetDlgItem(d, StatusControlId), text, sizeof text);
    statusAfterSetup = text;
  }
  return result;
}

// The events the stub's engine reports to in these tests: the dialog's, with their own calls
// put in where a test counts or traces them.
JobEvents testEvents;

// How often the job offered "&Done" (the events' awaitDone) in the current case.
int doneOffered;
void CountedAwaitDone() {
  ++doneOffered;
  AwaitDone();
}

// A driver like the headless one that claims a person is there: nothing is answered for
// nobody, so every question waits for a step.
winsys::DisplayDriver personDriver;
bool SomebodyIsThere() { return true; }

// ---- The harness --------------------------------------------------------------------------
using testing_support::MessageBoxLine;

class DialogJob : public jobtest::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    winsys::UseDriver(winsys::HeadlessDriver());
    winsys::ResetWindowSystem();
    testing_support::PrepareEngine();
    testing_support::ResetRunState();
    run.introText = intro;
    run.aboutText = about;
    run.captionText = caption;
    std::strcpy(intro, "Installs the demo files.");
    std::strcpy(about, "Demo package");
    run.autoSwitch = true;
    // The walk alone: these cases act between its output blocks (one engine's), and the
    // crew's cases say so.
    run.threads = 1;
    meterVisible = false;
    meterTimer = 0;
    statusAfterSetup.clear();
    steps.clear();
    doneOffered = 0;
    testEvents = dialogEvents;
    testEvents.awaitDone = CountedAwaitDone;
    walk.events = &testEvents;
    total = 0;
    progressTotal = &total;
    stop = root / "stop";
    ran = root / "ran.txt";
    Command("sh -c 'echo ran >> " + ran.string() + "'");
    Archive();
  }
  void TearDown() override {
    Write(stop, "");  // ends any command still waiting for it
    RequestEnd(0);    // a case's end request ends with it
    steps.clear();
    if (walk.packageHandle) FsClose(walk.packageHandle);
    walk.packageHandle = 0;
    progressTotal = &sfxHeader.totalSize;
    walk.events = &dialogEvents;
    testing_support::ResetRunState();
    winsys::ResetWindowSystem();
    winsys::UseDriver(winsys::HeadlessDriver());  // the person driver stays with its test
    ScratchFolder::TearDown();
  }

  void Command(const std::string& c) { std::strcpy(runCommand, c.c_str()); }
  std::string Looping() const {
    // Ends when told, or when the test's folder is gone.
    return "sh -c 'while [ -d " + root.string() + " ] && [ ! -e " + stop.string() +
           " ]; do sleep 0.01; done'";
  }
  // A package of a few small files and one large stored one (many output blocks, so that
  // steps can act while it is written).
  void Archive(bool bigLast = false, size_t bigBytes = 4 << 20, const char* bigName = "data/big.bin") {
    std::string big(bigBytes, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    std::vector<testing_support::ZipEntrySpec> entries = {
        {.name = "setup/readme.txt", .content = "read me\n", .method = 8},
        {.name = bigName, .content = big, .method = 0},
        {.name = "data/last.txt", .content = "last\n", .method = 8},
    };
    if (bigLast) std::swap(entries[1], entries[2]);
    std::string zip = testing_support::ZipBuilder::Archive(entries);
    fs::path p = root / "demo-setup.run";
    if (walk.packageHandle) FsClose(walk.packageHandle);
    Write(p, zip);
    std::strcpy(run.packagePath, p.c_str());
    walk.packageHandle = FsOpen(run.packagePath, OpenReadOnly);
    ASSERT_GT(walk.packageHandle, 0);
  }

  // Runs the dialog from the message table's template until it ends; returns the message
  // boxes it showed, one line each.
  std::string Run() {
    RegisterMeterClass(1);
    WNDCLASS tick = {};
    tick.lpfnWndProc = TickerProc;
    tick.lpszClassName = "JobTestTicker";
    RegisterClass(&tick);
    HWND ticker = CreateWindow("JobTestTicker", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 1, nullptr);
    if (!steps.empty()) SetTimer(ticker, 1, 1, nullptr);
    winsys::SetIdleHook(StepsWhenIdle, nullptr);
    std::vector<uint8_t> dialogTemplate(DialogTemplateBlockBytes);
    std::memcpy(dialogTemplate.data(), MessageText(MsgDialogTemplate),
                messageTableBytes - messageOffsets[MsgDialogTemplate]);
    testing::internal::CaptureStderr();
    DialogBoxIndirect(1, dialogTemplate.data(), 0, RecordingDialogProc);
    std::string boxes = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(steps.empty()) << steps.size() << " steps never ran";
    folderAfterRun = TargetFolder;
    return boxes;
  }
  bool FolderKept() const { return fs::exists(fs::path(folderAfterRun) / "data" / "last.txt"); }
  bool FolderGone() const { return !fs::exists(folderAfterRun); }
  bool CommandRan() const { return fs::exists(ran); }

  char intro[IntroTextBytes] = {};
  char about[AboutTextBytes] = {};
  char caption[CaptionTextBytes] = {};
  uint32_t total = 0;
  fs::path stop, ran;
  std::string folderAfterRun;
};

// The questions whose Yes keeps the files name the folder on a line of their own.
constexpr char kFolder[] = "<folder>";
std::string WithFolder(std::string boxes, const std::string& folder) {
  for (size_t at; (at = boxes.find(kFolder)) != std::string::npos;) boxes.replace(at, sizeof kFolder - 1, folder);
  return boxes;
}
std::string StillRunning(const std::string& command) {
  return MessageBoxLine((command + " is still running; if you cancel now temporary files will not be deleted. "
                      "Cancel Anyway?\n" + kFolder).c_str());
}
const std::string kConfirmDone =
    MessageBoxLine("Are you sure that the SETUP program has completed?  Click Yes exit, or Cancel to continue waiting.");
const std::string kCancelWaiting =
    MessageBoxLine((std::string("If you Cancel now, temporary files will not be deleted.  Are you sure you want to Cancel now?\n") +
       kFolder).c_str());
const std::string kAbort = MessageBoxLine("Abort unzip operation?");

// ---- The job from start to end ------------------------------------------------------------

TEST_F(DialogJob, AutoRunsTheJobAndDeletesTheFolder) {
  std::string boxes = Run();
  EXPECT_EQ(boxes, "");
  EXPECT_TRUE(CommandRan());
  EXPECT_TRUE(FolderGone());
  EXPECT_EQ(fs::path(folderAfterRun).parent_path(), root / "tmp");
  EXPECT_EQ(fs::current_path(), root / "tmp");  // the parent of the folder is current
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(job.phase, JobPhase::Ended);
}

TEST_F(DialogJob, CancelDuringTheCommand) {
  struct Case {
    const char* what;
    bool waitMode;
    int answer;
    bool folderKept;
    int status;
  } cases[] = {
      {"Yes: the waits stop, the folder stays", false, IDYES, true, 2},
      {"No: nothing changes, the job ends as usual", false, IDNO, false, 0},
      {"run.waitMode, Yes: the Done wait is entered and left at once", true, IDYES, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    run.waitMode = c.waitMode;
    Command(Looping());
    steps = {{[] { return job.phase == JobPhase::CommandRunning; }, [] { Click(CancelCommandId); }},
             {BoxOpen, [&] { Answer(c.answer); }}};
    if (c.answer == IDNO)
      steps.push_back({[] { return !BoxOpen(); }, [&] { Write(stop, ""); }});
    std::string boxes = Run();
    EXPECT_EQ(boxes, WithFolder(StillRunning(Looping()), folderAfterRun));
    EXPECT_EQ(FolderKept(), c.folderKept);
    EXPECT_EQ(FolderGone(), !c.folderKept);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_EQ(job.confirmed == JobRequest::Cancel, c.answer == IDYES);
    EXPECT_EQ(doneOffered, c.waitMode ? 1 : 0);
  }
}

TEST_F(DialogJob, WaitingForDone) {
  // In run.waitMode nobody can click "&Done" here, so the job clicks it itself once; its
  // question is answered No below, which keeps the dialog waiting for the steps' clicks.
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> clicksAndAnswers;  // button, answer to its question
    std::string boxes;
    bool folderKept;
    int status;
  } cases[] = {
      {"Done, No then Done, Yes: clean-up", {{SetupCommandId, IDYES}},
       kConfirmDone + kConfirmDone, false, 0},
      {"Cancel, Yes: ends without clean-up", {{CancelCommandId, IDYES}},
       kConfirmDone + kCancelWaiting, true, 2},
      {"Cancel, No: still waiting, then Done, Yes", {{CancelCommandId, IDNO}, {SetupCommandId, IDYES}},
       kConfirmDone + kCancelWaiting + kConfirmDone, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    run.waitMode = true;
    steps = {{[] { return job.phase == JobPhase::AwaitingDone && BoxOpen(); }, [] { Answer(IDNO); }}};
    for (auto [button, answer] : c.clicksAndAnswers) {
      steps.push_back({[] { return job.phase == JobPhase::AwaitingDone && !BoxOpen(); }, [button] { Click(button); }});
      steps.push_back({BoxOpen, [answer] { Answer(answer); }});
    }
    std::string boxes = Run();
    EXPECT_EQ(boxes, WithFolder(c.boxes, folderAfterRun));
    EXPECT_TRUE(CommandRan());
    EXPECT_EQ(FolderKept(), c.folderKept);
    EXPECT_EQ(run.exitStatus, c.status);
  }
}

// The keyboard acts on the dialog in the waits as before the extraction: once "&Setup" has
// been disabled the focus is on Cancel, which shows it (the default look); once "&Done" is
// offered the focus and the default look are on "&Done", so that Enter and Space answer it.
// Tab, the arrows, Enter, Escape and the access keys reach the dialog manager.
TEST_F(DialogJob, TheKeyboardWorksWhileTheCommandRunsAndWhileDoneIsAwaited) {
  using winsys::HeadlessKey;
  enum Question { StillRunningBox, ConfirmDoneBox, CancelWaitingBox };
  struct Case {
    const char* what;
    bool waitMode;
    std::function<void()> keys;
    Question question;  // answered Yes
    bool folderKept;
    int status;
  } cases[] = {
      {"command running, Escape", false, [] { HeadlessKey(winsys::VK_ESCAPE, 0, 0x1B); },
       StillRunningBox, true, 2},
      {"command running, Enter on the focused Cancel", false,
       [] { HeadlessKey(winsys::VK_RETURN, 0, '\r'); }, StillRunningBox, true, 2},
      {"awaiting Done, the access key d", true, [] { HeadlessKey('D', 0, 'd'); }, ConfirmDoneBox,
       false, 0},
      {"awaiting Done, Alt+D", true, [] { HeadlessKey('D', winsys::ModAlt, 'd'); }, ConfirmDoneBox,
       false, 0},
      {"awaiting Done, Enter on the focused Done", true, [] { HeadlessKey(winsys::VK_RETURN, 0, '\r'); },
       ConfirmDoneBox, false, 0},
      {"awaiting Done, Space on the focused Done", true, [] { HeadlessKey(winsys::VK_SPACE, 0, ' '); },
       ConfirmDoneBox, false, 0},
      {"awaiting Done, Tab to Cancel, Tab to About, Right to Done, Enter", true,
       [] {
         HeadlessKey(winsys::VK_TAB, 0, '\t');
         HeadlessKey(winsys::VK_TAB, 0, '\t');
         HeadlessKey(winsys::VK_RIGHT);
         HeadlessKey(winsys::VK_RETURN, 0, '\r');
       },
       ConfirmDoneBox, false, 0},
      {"awaiting Done, Tab to Cancel, Enter", true,
       [] {
         HeadlessKey(winsys::VK_TAB, 0, '\t');
         HeadlessKey(winsys::VK_RETURN, 0, '\r');
       },
       CancelWaitingBox, true, 2},
      {"awaiting Done, Escape", true, [] { HeadlessKey(winsys::VK_ESCAPE, 0, 0x1B); },
       CancelWaitingBox, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    personDriver = *winsys::HeadlessDriver();
    personDriver.CanAsk = SomebodyIsThere;
    winsys::UseDriver(&personDriver);
    run.waitMode = c.waitMode;
    if (!c.waitMode) Command(Looping());
    // Where the focus is when the keys come: Cancel while the command runs, "&Done" after it.
    const int focusedId = c.waitMode ? SetupCommandId : CancelCommandId;
    bool focusOnIt = false, focusShown = false, otherLooksDefault = true;
    LRESULT defaultId = 0;
    std::string question;
    auto ready = [&c] { return job.phase == (c.waitMode ? JobPhase::AwaitingDone : JobPhase::CommandRunning); };
    auto giveUp = std::chrono::steady_clock::time_point::max();
    steps = {{ready, [&] {
                giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                HWND focused = GetDlgItem(run.dialogWindow, focusedId);
                HWND other = GetDlgItem(run.dialogWindow, SetupCommandId + CancelCommandId - focusedId);
                focusOnIt = GetFocus() == focused;
                focusShown = SendMessage(focused, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON;
                otherLooksDefault = SendMessage(other, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON;
                defaultId = SendMessage(run.dialogWindow, DM_GETDEFID, 0, 0);
                c.keys();
              }},
             // Keys that reach nobody ask nothing: after a while the waits are ended, so that
             // the test fails instead of waiting for ever.
             {[&] { return BoxOpen() || std::chrono::steady_clock::now() > giveUp; }, [&] {
                if (!BoxOpen()) {
                  ADD_FAILURE() << "the keys asked nothing";
                  job.confirmed = JobRequest::Cancel;  // the waits end, and the run with them
                  return;
                }
                char text[1024] = {};  // the question's text (a person is there: not on stderr)
                GetWindowText(GetDlgItem(GetLastActivePopup(run.dialogWindow), -1), text, sizeof text);
                question = MessageBoxLine(text);
                Answer(IDYES);
              }}};
    Run();
    const std::string expected[] = {StillRunning(runCommand), kConfirmDone, kCancelWaiting};
    EXPECT_EQ(question, WithFolder(expected[c.question], folderAfterRun));
    EXPECT_TRUE(focusOnIt);
    EXPECT_TRUE(focusShown);
    EXPECT_FALSE(otherLooksDefault);
    if (c.waitMode) EXPECT_EQ(defaultId, MAKELONG(SetupCommandId, DC_HASDEFID)) << "\"&Done\" is the default button";
    EXPECT_EQ(FolderKept(), c.folderKept);
    EXPECT_EQ(run.exitStatus, c.status);
  }
}

// The phases the job went through, as the events it raised saw them (each once in a row).
std::vector<JobPhase> phasesSeen;
void NotePhase() {
  if (phasesSeen.empty() || phasesSeen.back() != job.phase) phasesSeen.push_back(job.phase);
}
JobEvents handedOn;                     // the dialog's own table, which the tracing calls hand on to
std::function<void()> duringTheCleanUp;  // a case's act when the clean-up begins

// The run moves its phase on by the person's answers and by end requests (a signal, a lost
// display) alone; what each leads to is decided by the job in one place, whichever phase it
// comes in.
TEST_F(DialogJob, ThePhasesFollowTheAnswersAndTheEndRequests) {
  using P = JobPhase;
  auto phaseIs = [](P p) { return [p] { return job.phase == p; }; };
  auto waitingForClick = [] { return job.phase == P::AwaitingDone && !BoxOpen(); };
  struct Case {
    const char* what;
    bool waitMode;
    std::function<std::deque<Step>()> script;
    std::vector<P> phases;
    bool folderKept;
    int status;
  } cases[] = {
      {"Done confirmed: clean-up, end", true,
       [&] {
         return std::deque<Step>{{phaseIs(P::CommandRunning), [&] { Write(stop, ""); }},
                                 {waitingForClick, [] { Click(SetupCommandId); }},
                                 {BoxOpen, [] { Answer(IDYES); }}};
       },
       {P::Extracting, P::CommandRunning, P::AwaitingDone, P::CleaningUp, P::Ended}, false, 0},
      {"Done, No: still awaiting Done, then Cancel, Yes: the folder stays", true,
       [&] {
         return std::deque<Step>{{phaseIs(P::CommandRunning), [&] { Write(stop, ""); }},
                                 {waitingForClick, [] { Click(SetupCommandId); }},
                                 {BoxOpen, [] { Answer(IDNO); }},
                                 {waitingForClick, [] { Click(CancelCommandId); }},
                                 {BoxOpen, [] { Answer(IDYES); }}};
       },
       {P::Extracting, P::CommandRunning, P::AwaitingDone, P::Ended}, true, 2},
      {"Cancel during the command, Yes: the folder stays", false,
       [&] {
         return std::deque<Step>{{phaseIs(P::CommandRunning), [] { Click(CancelCommandId); }},
                                 {BoxOpen, [] { Answer(IDYES); }}};
       },
       {P::Extracting, P::CommandRunning, P::Ended}, true, 2},
      {"Cancel during the command, No: the job ends as usual", false,
       [&] {
         return std::deque<Step>{{phaseIs(P::CommandRunning), [] { Click(CancelCommandId); }},
                                 {BoxOpen, [] { Answer(IDNO); }},
                                 {[] { return !BoxOpen(); }, [&] { Write(stop, ""); }}};
       },
       {P::Extracting, P::CommandRunning, P::CleaningUp, P::Ended}, false, 0},
      {"waitMode, Cancel during the command, Yes: the Done wait entered and left at once", true,
       [&] {
         return std::deque<Step>{{phaseIs(P::CommandRunning), [] { Click(CancelCommandId); }},
                                 {BoxOpen, [] { Answer(IDYES); }}};
       },
       {P::Extracting, P::CommandRunning, P::AwaitingDone, P::Ended}, true, 2},
      {"Cancel during the clean-up: asks nothing, the deletion goes on, counted as cancelled", false,
       [&] {
         duringTheCleanUp = [] { PostMessage(run.dialogWindow, WM_COMMAND, CancelCommandId, 0); };
         return std::deque<Step>{{phaseIs(P::CommandRunning), [&] { Write(stop, ""); }}};
       },
       {P::Extracting, P::CommandRunning, P::CleaningUp, P::Ended}, false, 2},
      {"end request while extracting: the abort path", false,
       [&] {
         return std::deque<Step>{{[] { return job.phase == P::Extracting && walk.dataPath.bytesDone > 65536; },
                                  [] { RequestEnd(SIGTERM); }}};
       },
       {P::Extracting, P::Ended}, false, 2},
      {"end request while the command runs: the command is ended, the folder deleted", false,
       [&] { return std::deque<Step>{{phaseIs(P::CommandRunning), [] { RequestEnd(SIGTERM); }}}; },
       {P::Extracting, P::CommandRunning, P::CleaningUp, P::Ended}, false, 0},
      {"end request while awaiting Done: the folder deleted", true,
       [&] {
         return std::deque<Step>{{phaseIs(P::CommandRunning), [&] { Write(stop, ""); }},
                                 {waitingForClick, [] { RequestEnd(SIGTERM); }}};
       },
       {P::Extracting, P::CommandRunning, P::AwaitingDone, P::CleaningUp, P::Ended}, false, 0},
      {"end request while cleaning up: the deletion goes on", false,
       [&] {
         duringTheCleanUp = [] { RequestEnd(SIGTERM); };
         return std::deque<Step>{{phaseIs(P::CommandRunning), [&] { Write(stop, ""); }}};
       },
       {P::Extracting, P::CommandRunning, P::CleaningUp, P::Ended}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    if (c.waitMode) {  // somebody to click "&Done": the job does not click it itself
      personDriver = *winsys::HeadlessDriver();
      personDriver.CanAsk = SomebodyIsThere;
      winsys::UseDriver(&personDriver);
    }
    run.waitMode = c.waitMode;
    Command(Looping());
    phasesSeen.clear();
    duringTheCleanUp = nullptr;
    steps = c.script();
    handedOn = testEvents;
    testEvents.pollForCancel = [] {
      NotePhase();
      return handedOn.pollForCancel();
    };
    testEvents.pumpMessages = [] {
      NotePhase();
      handedOn.pumpMessages();
    };
    testEvents.awaitDone = [] {
      NotePhase();
      handedOn.awaitDone();
    };
    testEvents.showCleanUpStatus = [](unsigned slot) {
      NotePhase();
      if (duringTheCleanUp) duringTheCleanUp();
      handedOn.showCleanUpStatus(slot);
    };
    testEvents.endDialog = [](const char* status) {
      NotePhase();
      handedOn.endDialog(status);
    };
    Run();
    testEvents = handedOn;
    RequestEnd(0);
    EXPECT_EQ(phasesSeen, c.phases);
    EXPECT_EQ(job.phase, P::Ended);
    EXPECT_EQ(FolderKept(), c.folderKept);
    EXPECT_EQ(FolderGone(), !c.folderKept);
    EXPECT_EQ(run.exitStatus, c.status);
  }
}

TEST_F(DialogJob, UnattendedWaitModeEndsAsDoneConfirmed) {
  run.waitMode = true;
  EXPECT_EQ(Run(), kConfirmDone);
  EXPECT_TRUE(CommandRan());
  EXPECT_TRUE(FolderGone());
  EXPECT_EQ(run.exitStatus, 0);
}

TEST_F(DialogJob, WithoutAutoAndNobodyThereItTellsHowAndCancels) {
  run.autoSwitch = false;
  EXPECT_EQ(Run(), MessageBoxLine("Nobody can answer this dialog here. To install unattended, run the package with /AUTO."));
  EXPECT_FALSE(CommandRan());
  EXPECT_FALSE(fs::exists(folderAfterRun));
  EXPECT_EQ(run.exitStatus, 2);
}

TEST_F(DialogJob, SetupAfterAFailedChangeIntoTheFolderRunsTheJobAgain) {
  // A person is there: nothing is answered unless a step answers it.
  personDriver = *winsys::HeadlessDriver();
  personDriver.CanAsk = SomebodyIsThere;
  winsys::UseDriver(&personDriver);
  run.autoSwitch = false;
  Archive(true);  // nothing is created in the folder after the large file
  std::string firstFolder;
  fs::path away;
  steps = {
      {[] { return run.dialogWindow != 0; }, [] { Click(SetupCommandId); }},
      // While the large file is written: the person clicks, and while the question is open
      // the folder is moved away (the open file goes on being written).
      {[] { return job.phase == JobPhase::Extracting && walk.dataPath.bytesDone > 65536; }, [] { Click(CancelCommandId); }},
      {BoxOpen, [&] {
         firstFolder = TargetFolder;
         away = firstFolder + ".away";
         fs::rename(firstFolder, away);
         Answer(IDNO);
       }},
      // "Error changing to "Unzip To" folder": the folder comes back, and "&Setup" again.
      {BoxOpen, [&] {
         fs::rename(away, firstFolder);
         Answer(IDOK);
       }},
      {[] { return !BoxOpen() && IsWindowEnabled(GetDlgItem(run.dialogWindow, SetupCommandId)); },
       [] { Click(SetupCommandId); }},
  };
  Run();
  EXPECT_EQ(folderAfterRun, firstFolder);  // the same folder both times
  EXPECT_TRUE(FolderGone());
  EXPECT_EQ(Read(ran), "ran\n");  // once: the first run never got to the command
  EXPECT_EQ(run.exitStatus, 1);       // a failure was shown
}

// ---- Cancelling the extraction ------------------------------------------------------------

TEST_F(DialogJob, CancelDuringAnExtractionByACrewStopsItAndDeletesTheFolder) {
  run.threads = 8;
  Archive(false, 48 << 20);  // long enough for the click to come while members write
  steps = {{[] { return job.phase == JobPhase::Extracting; }, [] { Click(CancelCommandId); }},
           {BoxOpen, [] { Answer(IDYES); }}};
  EXPECT_EQ(Run(), kAbort);
  EXPECT_TRUE(FolderGone());
  EXPECT_FALSE(CommandRan());
  EXPECT_EQ(statusAfterSetup, "Unzip Aborted");
  EXPECT_EQ(run.exitStatus, 2);
}

TEST_F(DialogJob, InputDuringTheExtractionAsksToAbort) {
  struct Case {
    const char* what;
    std::function<void()> input;
    int answer;
  } cases[] = {
      {"click on Cancel, No", [] { Click(CancelCommandId); }, IDNO},
      {"click on Cancel, Yes", [] { Click(CancelCommandId); }, IDYES},
      {"Escape, No", [] { winsys::HeadlessKey(winsys::VK_ESCAPE); }, IDNO},
      {"Enter, Yes", [] { winsys::HeadlessKey(winsys::VK_RETURN, 0, '\r'); }, IDYES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    int handleDuringQuestion = -1;
    steps = {{[] { return job.phase == JobPhase::Extracting && walk.dataPath.bytesDone > 65536; }, c.input},
             {BoxOpen, [&] {
                handleDuringQuestion = walk.outputHandle;
                Answer(c.answer);
              }}};
    EXPECT_EQ(Run(), kAbort);
    EXPECT_GT(handleDuringQuestion, 0);  // asked between two blocks of the large file
    EXPECT_EQ(walk.outputHandle, 0);          // closed either way
    EXPECT_TRUE(FolderGone());
    if (c.answer == IDYES) {
      EXPECT_FALSE(CommandRan());
      EXPECT_EQ(statusAfterSetup, "Unzip Aborted");
      EXPECT_EQ(run.exitStatus, 2);
    } else {
      EXPECT_TRUE(CommandRan());
      EXPECT_EQ(statusAfterSetup, "Deleting temporary files");
      EXPECT_EQ(run.exitStatus, 0);
    }
  }
}

TEST_F(DialogJob, ADamagedEntryIsToldAndTheFolderDeleted) {
  std::string zip = testing_support::ZipBuilder::Archive({
      {.name = "a.txt", .content = "alpha\n", .method = 0},
      {.name = "b.txt", .content = "bravo\n", .method = 0, .overrideCrc = true, .crc = 0x1234},
  });
  Write(root / "demo-setup.run", zip);
  FsClose(walk.packageHandle);
  walk.packageHandle = FsOpen(run.packagePath, OpenReadOnly);
  std::string boxes = Run();
  EXPECT_NE(boxes.find("Bad CRC"), std::string::npos) << boxes;
  EXPECT_EQ(statusAfterSetup, "Unzip Aborted");
  EXPECT_TRUE(FolderGone());
  EXPECT_FALSE(CommandRan());
  EXPECT_EQ(run.exitStatus, 1);
}

// ---- The meter or the status line ----------------------------------------------------------

TEST_F(DialogJob, TheFirstTickDecidesBetweenMeterAndStatusLine) {
  struct Case {
    const char* what;
    uint32_t total;
    bool meter;
  } cases[] = {
      {"less than a third done: the meter", 64u << 20, true},
      {"a third done already: the status line", 3, false},
      {"no total size: never the meter", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    total = c.total;
    // The snapshot below needs a tick of the 1 ms ticker while the meter is up, between 2 MiB
    // and the end: 16 MiB of data leave milliseconds for it even on a loaded machine (with
    // 4 MiB the copy behind 2 MiB took about one, and the snapshot at times came after it).
    Archive(false, 16u << 20);
    // Long enough for the 10 ms timer to come due before the next block is written.
    steps = {{[] { return job.phase == JobPhase::Extracting && walk.dataPath.bytesDone > 0; }, [] { Pause(15); }}};
    bool shownWhileExtracting = false;
    if (c.meter)
      // A snapshot once the meter has moved (and the dialog has been painted again).
      steps.push_back({[] { return meterVisible && walk.dataPath.bytesDone > (2u << 20); }, [&] {
                         shownWhileExtracting = IsWindowVisible(GetDlgItem(run.dialogWindow, MeterControlId)) &&
                                                !IsWindowVisible(GetDlgItem(run.dialogWindow, StatusControlId));
                         // Hiding the status line repaints what it covered, and the
                         // controls around it are still there.
                         for (int id : {SetupCommandId, CancelCommandId, AboutCommandId, IntroControlId})
                           EXPECT_TRUE(Painted(id)) << id;
                         winsys_test::Snapshot(run.dialogWindow, "dialog-extracting.png");
                       }});
    Run();
    EXPECT_EQ(meterVisible, c.meter);
    EXPECT_EQ(shownWhileExtracting, c.meter);
    EXPECT_EQ(meterTimer, 0u);
  }
}

// ---- Texts in any language ------------------------------------------------------------------

// Loads the glyph sets ovse build would render for these texts (set 0 and set 1), or none.
void LoadGlyphsFor(const std::vector<std::string>& texts) {
  static ovse::FontChoice fonts;
  std::vector<char32_t> characters;
  for (const std::string& t : texts)
    for (char32_t c : ovse::DecodeCharacters(t)) characters.push_back(c);
  ovse::GlyphSets sets = ovse::RenderGlyphSets(fonts, characters);
  const std::vector<uint8_t>* items[] = {&sets.set1x, &sets.set2x};
  for (int set = 0; set < winsys::kSetCount; ++set) {
    ASSERT_LE(items[set]->size(), winsys::kSetBytesMax);
    std::memcpy(winsys::GlyphSetStore(set), items[set]->data(), items[set]->size());
    winsys::TakeGlyphSet(set, static_cast<unsigned>(items[set]->size()));
  }
}
void UnloadGlyphs() {
  for (int set = 0; set < winsys::kSetCount; ++set) winsys::TakeGlyphSet(set, 0);
}

// The pixels of a control as the dialog's canvas holds them.
std::vector<uint32_t> ControlPixels(int id) {
  HWND control = GetDlgItem(run.dialogWindow, id);
  winsys::Rect r = winsys::WindowRectInCanvas(control);
  std::vector<uint32_t> pixels;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) pixels.push_back(winsys_test::PixelAt(control, x, y));
  return pixels;
}

// An intro in Polish, Russian or Japanese and a Greek file name in the meter are drawn from the
// glyphs of the package: unlike the '?' of each character that the built-in fonts alone give.
TEST_F(DialogJob, TextsInAnyLanguageAreDrawnFromThePackagesGlyphs) {
  const char* greek = "data/\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.bin";
  struct Case {
    const char* language;
    const char* intro;
    const char* asQuestionMarks;  // what the built-in fonts alone draw
  } cases[] = {
      {"polish", "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144: instaluje pliki demo.",
       "Za?\u00f3?? g??l? ja??: instaluje pliki demo."},
      {"russian", "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430 \u0434\u0435\u043c\u043e\u043d\u0441\u0442\u0440\u0430\u0446\u0438\u043e\u043d\u043d\u044b\u0445 \u0444\u0430\u0439\u043b\u043e\u0432.",
       "????????? ???????????????? ??????."},
      {"japanese", "\u30c7\u30e2\u306e\u30d5\u30a1\u30a4\u30eb\u3092\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u3057\u307e\u3059\u3002",
       "??????????????????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // (intro, glyphs loaded, name of the snapshot or "") -> the intro's and the meter's pixels
    auto draw = [&](const char* text, bool glyphs, const std::string& snapshot) {
      TearDown();
      SetUp();
      std::strcpy(intro, text);
      total = 64u << 20;
      Archive(false, 16u << 20, greek);
      if (glyphs) LoadGlyphsFor({text, greek});
      else UnloadGlyphs();
      std::vector<uint32_t> introPixels, meterPixels;
      steps = {{[] { return job.phase == JobPhase::Extracting && walk.dataPath.bytesDone > 0; }, [] { Pause(15); }},
               {[] { return meterVisible && walk.dataPath.bytesDone > (2u << 20); }, [&] {
                  introPixels = ControlPixels(IntroControlId);
                  meterPixels = ControlPixels(MeterControlId);
                  if (!snapshot.empty()) winsys_test::Snapshot(run.dialogWindow, snapshot);
                }}};
      Run();
      UnloadGlyphs();
      EXPECT_FALSE(introPixels.empty());
      return std::make_pair(introPixels, meterPixels);
    };
    auto drawn = draw(c.intro, true, std::string("dialog-") + c.language + ".png");
    auto without = draw(c.intro, false, "");
    auto marks = draw(c.asQuestionMarks, true, "");
    EXPECT_NE(drawn.first, marks.first);   // the characters themselves, not '?'
    EXPECT_EQ(without.first, marks.first);  // as the built-in fonts alone draw them
  }
}

TEST_F(DialogJob, TheDecisionWaitsWhileAQuestionIsOpen) {
  total = 1u << 30;
  bool meterDuringQuestion = true;
  bool timerDuringQuestion = false;
  // Ask at the first poll of the extraction, long before its 10 ms timer can come due even on
  // a loaded machine; then the timer comes due while the question is open.
  steps = {{[] { return job.phase == JobPhase::Extracting && walk.dataPath.bytesDone > 0; }, [] { Click(CancelCommandId); }},
           {BoxOpen, [] { Pause(30); }},
           {BoxOpen, [&] {
              meterDuringQuestion = meterVisible;
              timerDuringQuestion = meterTimer != 0;
              winsys_test::Snapshot(GetLastActivePopup(run.dialogWindow), "question-abort.png");
              Answer(IDNO);
            }}};
  EXPECT_EQ(Run(), kAbort);
  EXPECT_FALSE(meterDuringQuestion);
  EXPECT_TRUE(timerDuringQuestion);
  EXPECT_TRUE(meterVisible);  // decided by the first tick after the question closed
}

// ---- The dialog at rest -----------------------------------------------------------------

TEST_F(DialogJob, AtRestAndTheAboutBox) {
  personDriver = *winsys::HeadlessDriver();
  personDriver.CanAsk = SomebodyIsThere;
  winsys::UseDriver(&personDriver);
  run.autoSwitch = false;
  std::string title, introShown;
  bool meterHidden = false;
  steps = {{[] { return run.dialogWindow != 0; }, [&] {
              char text[300] = {};
              GetWindowText(run.dialogWindow, text, sizeof text);
              title = text;
              GetWindowText(GetDlgItem(run.dialogWindow, IntroControlId), text, sizeof text);
              introShown = text;
              meterHidden = !IsWindowVisible(GetDlgItem(run.dialogWindow, MeterControlId));
              winsys_test::Snapshot(run.dialogWindow, "dialog-at-rest.png");
              Click(AboutCommandId);
            }},
           {BoxOpen, [] {
              winsys_test::Snapshot(GetLastActivePopup(run.dialogWindow), "about-box.png");
              Answer(IDOK);
            }},
           {[] { return !BoxOpen(); }, [] { Click(CancelCommandId); }}};
  Run();
  EXPECT_EQ(title, "Orvane Self-Extractor [demo-setup.run]");
  EXPECT_EQ(introShown, "Installs the demo files.");
  EXPECT_TRUE(meterHidden);
  EXPECT_FALSE(CommandRan());
  EXPECT_EQ(run.exitStatus, 2);  // cancelled before the job
}

}  // namespace
