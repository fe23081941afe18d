// Running the command in the extraction folder and cleaning up after it, without a dialog.
#include <string.h>

#include "job_scratch.h"
#include "package/startup.h"
#include "run/job.h"
#include "run/target_folder.h"

namespace {

namespace fs = jobtest::fs;

class RunJob : public jobtest::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    formatBuffer = scratch;
    keepFolder = false;
    commandRunning = waitingForDone = stopWaiting = false;
    waitMode = false;
    exitStatus = 0;
    folder = root / "tmp" / "OVSE1.TMP";
    fs::create_directories(folder / "sub");
    Write(folder / "sub" / "file.txt", "x");
    strcpy(TargetFolder, folder.c_str());
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedBoxes);
    runCommand[0] = 0;
    formatBuffer = nullptr;
    exitStatus = 0;
    ScratchFolder::TearDown();
  }
  void Command(const std::string& c) { strcpy(runCommand, c.c_str()); }
  void ExpectBox(const std::string& text) { expectedBoxes += "Orvane Self-Extractor: " + text + "\n"; }

  char scratch[500] = {};
  fs::path folder;
  std::string expectedBoxes;
};

TEST_F(RunJob, CommandRunsInTheFolderWhichIsDeletedAfterwards) {
  Command("sh -c 'pwd > ../cwd.txt; ls sub > ../seen.txt'");
  EXPECT_EQ(RunAndWait(), RunOutcome::CleanUpFollows);
  EXPECT_TRUE(commandRunning);
  EXPECT_EQ(Read(root / "tmp" / "cwd.txt"), folder.string() + "\n");
  EXPECT_EQ(Read(root / "tmp" / "seen.txt"), "file.txt\n");
  EXPECT_EQ(exitStatus, 0);
  CleanUpTargetFolder();
  EXPECT_FALSE(commandRunning);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(fs::current_path(), root / "tmp");  // the parent is current afterwards
}

TEST_F(RunJob, AFailingCommandGivesItsStatus) {
  Command("sh -c 'exit 9'");
  EXPECT_EQ(RunAndWait(), RunOutcome::CleanUpFollows);
  EXPECT_EQ(exitStatus, 9);
  CleanUpTargetFolder();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RunJob, NoCommandOrOneThatCannotStartKeepsTheFiles) {
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"", "Error, no command has been defined."},
      {"missing-setup /q", "Could not run missing-setup /q."},
      {"sh 'unbalanced", "Could not run sh 'unbalanced."},
  };
  for (const Case& c : cases) {
    keepFolder = false;
    exitStatus = 0;
    Command(c.command);
    EXPECT_EQ(RunAndWait(), RunOutcome::CleanUpFollows) << c.command;
    ExpectBox(c.message);
    EXPECT_TRUE(keepFolder);
    EXPECT_FALSE(commandRunning);
    EXPECT_EQ(exitStatus, 1);
    CleanUpTargetFolder();  // leaves the folder, deletes nothing
    EXPECT_TRUE(fs::exists(folder / "sub" / "file.txt"));
    EXPECT_EQ(fs::current_path(), root / "tmp");
  }
}

TEST_F(RunJob, AFolderThatCannotBeMadeCurrentRunsNothing) {
  strcpy(TargetFolder, (root / "gone").c_str());
  Command("sh -c 'touch ran'");
  EXPECT_EQ(RunAndWait(), RunOutcome::FolderNotCurrent);
  ExpectBox("Error changing to \"Unzip To\" folder");
  EXPECT_EQ(exitStatus, 1);
  EXPECT_FALSE(commandRunning);
  EXPECT_FALSE(fs::exists(oldCwd / "ran"));
}

TEST_F(RunJob, CleanUpThatCannotLeaveTheFolderDeletesNothing) {
  strcpy(TargetFolder, (root / "gone" / "deeper").c_str());
  fs::current_path(root);
  CleanUpTargetFolder();
  EXPECT_EQ(fs::current_path(), root);
  EXPECT_TRUE(fs::exists(folder / "sub" / "file.txt"));
}

TEST_F(RunJob, AbortedExtractionIsDeletedWithoutChangingFolder) {
  fs::current_path(root);
  DeleteAbortedExtraction();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(fs::current_path(), root);
}

}  // namespace
