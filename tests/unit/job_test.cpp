// Running the command in the extraction folder and cleaning up after it, without a dialog.
#include <signal.h>
#include <string.h>

#include <chrono>

#include "job_scratch.h"
#include "package/configuration.h"
#include "package/messages.h"
#include "package/startup.h"
#include "job/job.h"
#include "job/target_folder.h"
#include "core/events.h"
#include "platform/platform.h"

namespace {

namespace fs = jobtest::fs;

// Every test here runs against a fake extraction folder with stderr captured from start to end.
// TearDown compares the capture with expectedBoxes, so a message box that no test announced fails
// just like one that is missing.
class RunJob : public jobtest::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    testing_support::ResetRunState();
    run.formatBuffer = scratch;
    folder = root / "tmp" / "OVSE1.TMP";
    fs::create_directories(folder / "sub");
    // The file lies one level down, so deleting the folder has to be recursive to succeed.
    Write(folder / "sub" / "file.txt", "x");
    strcpy(TargetFolder, folder.c_str());
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedBoxes);
    testing_support::ResetRunState();
    // scratch dies with the fixture. A pointer left behind would dangle, and helpers that set the
    // buffer only when it is null would keep it.
    run.formatBuffer = nullptr;
    ScratchFolder::TearDown();
  }
  // Copies without a length check: c may have at most RunCommandBytes - 1 characters.
  void Command(const std::string& c) { strcpy(runCommand, c.c_str()); }
  // Boxes are compared as one string, so calls must follow the order in which the boxes appear.
  void ExpectBox(const std::string& text) { expectedBoxes += testing_support::MessageBoxLine(text); }

  char scratch[500] = {};
  fs::path folder;
  std::string expectedBoxes;
};

TEST_F(RunJob, CommandRunsInTheFolderWhichIsDeletedAfterwards) {
  Command("sh -c 'pwd > ../cwd.txt; ls sub > ../seen.txt'");
  EXPECT_TRUE(RunAndWait());  // the clean-up follows
  EXPECT_EQ(job.phase, JobPhase::CommandRunning);
  EXPECT_EQ(Read(root / "tmp" / "cwd.txt"), folder.string() + "\n");
  EXPECT_EQ(Read(root / "tmp" / "seen.txt"), "file.txt\n");
  EXPECT_EQ(run.exitStatus, 0);
  CleanUpTargetFolder();
  EXPECT_EQ(job.phase, JobPhase::CleaningUp);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(fs::current_path(), root / "tmp");  // the parent is current afterwards
}

TEST_F(RunJob, AFailingCommandGivesItsStatus) {
  Command("sh -c 'exit 9'");
  EXPECT_TRUE(RunAndWait());
  EXPECT_EQ(run.exitStatus, 9);
  CleanUpTargetFolder();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RunJob, NoCommandOrOneThatCannotStartKeepsTheFilesAndSaysWhere) {
  // The message, the system's reason why the command did not start, and the folder that
  // keeps the files, each on a line of its own; the folder with '/' separators even where
  // the fallbacks built it with '\\'.
  Write(folder / "plain.sh", "echo never\n");  // no execute permission
  std::string dosFolder = folder.parent_path().string() + "\\" + folder.filename().string();
  struct Case {
    const char* command;
    std::string message;
    const char* reason;  // nullptr: no reason line
  } cases[] = {
      {"", "Error, no command has been defined.", nullptr},
      {"missing-setup /q", "Could not run missing-setup /q.", "No such file or directory"},
      {"./plain.sh", "Could not run ./plain.sh.", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    job.keepFolder = false;
    run.exitStatus = 0;
    strcpy(TargetFolder, dosFolder.c_str());
    Command(c.command);
    EXPECT_TRUE(RunAndWait());  // the clean-up follows
    ExpectBox(c.message + (c.reason ? std::string("\n") + c.reason : "") + "\n" + folder.string());
    EXPECT_TRUE(job.keepFolder);
    EXPECT_NE(job.phase, JobPhase::CommandRunning);
    EXPECT_EQ(run.exitStatus, 1);
    CleanUpTargetFolder();  // leaves the folder, deletes nothing
    EXPECT_TRUE(fs::exists(folder / "sub" / "file.txt"));
    EXPECT_EQ(fs::current_path(), root / "tmp");
  }
}

TEST_F(RunJob, ACommandLineThatCannotBeSplitStillSaysWhyAndWhere) {
  Command("sh 'unbalanced");
  EXPECT_TRUE(RunAndWait());
  EXPECT_TRUE(job.keepFolder);
  std::string boxes = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();  // for the fixture's own check
  const std::string head = testing_support::MessageBoxLine("Could not run sh 'unbalanced.");
  ASSERT_EQ(boxes.rfind(head, 0), 0u) << boxes;
  std::string rest = boxes.substr(head.size());
  size_t cut = rest.find('\n');
  ASSERT_NE(cut, std::string::npos) << boxes;
  EXPECT_GT(cut, 0u) << "an empty reason line";
  EXPECT_EQ(rest.substr(cut + 1), folder.string() + "\n");
}

TEST_F(RunJob, AKeptFolderLineFitsBesideTheLongestCommand) {
  // The longest command and the longest folder: nothing of the folder's path is cut.
  std::string longFolder = (root / "tmp").string() + "/" + std::string(PathChars - (root / "tmp").string().size() - 1, 'f');
  // The prefix, one slash and PathChars - prefix - 1 letters add up to exactly PathChars. The
  // folder is never created, since only the text is built.
  ASSERT_EQ(longFolder.size(), PathChars);
  strcpy(TargetFolder, longFolder.c_str());
  Command(std::string(RunCommandBytes - 1, 'c'));
  char text[KeptFolderTextBytes];
  std::string shown = KeptFolderText(text, MsgCouldNotRun, "No such file or directory");
  EXPECT_EQ(shown, "Could not run " + std::string(RunCommandBytes - 1, 'c') + ".\nNo such file or directory\n" +
                       longFolder);
}

TEST_F(RunJob, AFolderThatCannotBeMadeCurrentRunsNothing) {
  strcpy(TargetFolder, (root / "gone").c_str());
  Command("sh -c 'touch ran'");
  job.phase = JobPhase::Extracting;  // as the run leaves it after a successful extraction
  EXPECT_FALSE(RunAndWait());        // no clean-up: the files stay
  EXPECT_EQ(job.phase, JobPhase::Idle);  // "&Setup" may run the job again
  ExpectBox("Error changing to \"Unzip To\" folder");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_FALSE(fs::exists(oldCwd / "ran"));
}

TEST_F(RunJob, CleanUpThatCannotLeaveTheFolderDeletesNothing) {
  strcpy(TargetFolder, (root / "gone" / "deeper").c_str());
  fs::current_path(root);
  CleanUpTargetFolder();
  EXPECT_EQ(fs::current_path(), root);
  EXPECT_TRUE(fs::exists(folder / "sub" / "file.txt"));
  // The folder that stays is named, with the system's reason.
  ExpectBox("The temporary folder stays:\n" + std::string(strerror(ENOENT)) + "\n" + TargetFolder);
}

TEST_F(RunJob, AbortedExtractionIsDeletedWithoutChangingFolder) {
  fs::current_path(root);
  // Unlike CleanUpTargetFolder, which moves to the folder's parent, this must leave root current.
  DeleteAbortedExtraction();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(fs::current_path(), root);
}

// The clean-up's wait for a program that the command left running in the folder (a
// background child whose current folder it is): the platform's own look finds it, and the
// case ends it by its id.
class HeldCleanUp : public RunJob {
 protected:
  void TearDown() override {
    if (holder) kill(static_cast<pid_t>(holder), SIGKILL);
    holderWaitMs = HolderWaitMs;
    walk.events = savedEvents;
    plat::ScriptMessageBoxAnswers(nullptr, 0);
    RunJob::TearDown();
  }
  // Runs a command that leaves `sleep SECONDS` running in the folder; returns once the
  // command has ended and that program is seen.
  void LeaveHolder(int seconds) {
    Command("sh -c 'sleep " + std::to_string(seconds) + " >/dev/null 2>&1 </dev/null &'");
    ASSERT_TRUE(RunAndWait());
    holder = plat::FolderHolder(folder.c_str());
    ASSERT_NE(holder, 0u) << "the program left running is seen";
  }

  unsigned holder = 0;
  const JobEvents* savedEvents = walk.events;
};

TEST_F(HeldCleanUp, WithNobodyToAskTheWaitEndsAtItsBoundAndTheFolderStaysNamedWithTheReason) {
  ASSERT_FALSE(plat::CanAsk());
  holderWaitMs = 400;
  LeaveHolder(60);
  auto start = std::chrono::steady_clock::now();
  CleanUpTargetFolder();
  auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, std::chrono::milliseconds(400));
  EXPECT_LT(spent, std::chrono::seconds(30)) << "the wait ended at its bound, not with the program";
  EXPECT_TRUE(fs::exists(folder / "sub" / "file.txt"));
  ExpectBox("The temporary folder stays:\nPrograms that the command left running still use it.\n" +
            folder.string());
  EXPECT_NE(plat::FolderHolder(folder.c_str()), 0u) << "the program still runs";
}

TEST_F(HeldCleanUp, CancelDuringTheWaitAsksAndAYesKeepsTheFolder) {
  // Cancel while the clean-up waits (pressed at the wait's first pass) asks the question of
  // the "&Done" wait. Yes keeps the folder and ends the wait at once; No waits on, and the
  // folder goes once the program has ended.
  static bool cancelled;
  static const JobEvents* dialog;
  dialog = savedEvents;
  JobEvents events = *savedEvents;
  events.pumpMessages = [] {
    if (job.phase == JobPhase::AwaitingPrograms && !cancelled) {
      cancelled = true;
      TellJob(JobRequest::Cancel);
    }
    dialog->pumpMessages();
  };
  walk.events = &events;
  const char* question = "If you Cancel now, temporary files will not be deleted.  Are you sure you want to Cancel now?";
  struct Case {
    int answer;
    int seconds;  // how long the program stays
    bool kept;
  } cases[] = {{plat::IDYES, 60, true}, {plat::IDNO, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer == plat::IDYES ? "Yes" : "No");
    fs::current_path(oldCwd);
    fs::create_directories(folder / "sub");
    Write(folder / "sub" / "file.txt", "x");
    job = JobState{};
    cancelled = false;
    plat::ScriptMessageBoxAnswers(&c.answer, 1);
    LeaveHolder(c.seconds);
    auto start = std::chrono::steady_clock::now();
    CleanUpTargetFolder();
    EXPECT_TRUE(cancelled);
    ExpectBox(std::string(question) + "\n" + folder.string());
    EXPECT_EQ(job.confirmed, c.kept ? JobRequest::Cancel : JobRequest::None);
    EXPECT_EQ(fs::exists(folder / "sub" / "file.txt"), c.kept);
    if (c.kept) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "Yes ended the wait";
      EXPECT_NE(plat::FolderHolder(folder.c_str()), 0u) << "the program still runs";
      kill(static_cast<pid_t>(holder), SIGKILL);
    }
    holder = 0;
  }
}

}  // namespace
