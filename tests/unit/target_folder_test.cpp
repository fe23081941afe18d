// The extraction folder: its name, its making with the fallbacks, and the deletion of a tree.
#include <string.h>

#include "job_scratch.h"
#include "package/startup.h"
#include "run/target_folder.h"

namespace {

namespace fs = jobtest::fs;

class TargetFolderTest : public jobtest::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    TargetFolder[0] = 0;
    keepFolder = false;
    exitStatus = 0;
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string boxes = testing::internal::GetCapturedStderr();
    if (!expectedBoxes.empty() || !boxes.empty()) {
      EXPECT_EQ(boxes, expectedBoxes);
    }
    exitStatus = 0;
    ScratchFolder::TearDown();
  }
  // Message boxes appear as lines "<caption>: <text>" on standard error.
  void ExpectBox(const std::string& text) { expectedBoxes += "Orvane Self-Extractor: " + text + "\n"; }

  fs::path Private() const { return root / "cache" / "ovse"; }
  std::string expectedBoxes;
};

TEST_F(TargetFolderTest, NameIsAFreedUniqueTemporaryName) {
  PickTemporaryName();
  std::string name = TargetFolder;
  EXPECT_EQ(name.rfind((root / "tmp" / "OVSE").string(), 0), 0u) << name;
  EXPECT_FALSE(fs::exists(name));  // the file that reserved it is gone again
  EXPECT_FALSE(keepFolder);
  PickTemporaryName();
  EXPECT_NE(name, TargetFolder);  // two copies never share a name
}

TEST_F(TargetFolderTest, UnusableTemporaryFolderFallsBackToTheKeptPrivateTemp) {
  setenv("TMPDIR", (root / "missing").c_str(), 1);
  PickTemporaryName();
  EXPECT_TRUE(keepFolder);
  EXPECT_EQ(std::string(TargetFolder), Private().string() + "\\TEMP");
  ASSERT_TRUE(PrepareTargetFolder());
  EXPECT_TRUE(fs::is_directory(Private() / "TEMP"));
  ASSERT_TRUE(PrepareTargetFolder());  // an existing one is taken as it is
  EXPECT_EQ(DeleteTree(TargetFolder), 0);
  EXPECT_TRUE(fs::is_directory(Private() / "TEMP"));
}

TEST_F(TargetFolderTest, MakesOnlyAFolderOfItsOwnUnderTheFreedName) {
  // What may stand under the freed name before the folder is made: nothing (the folder is
  // made there, private), or something another user put there (a fallback is used instead).
  enum class Squatter { None, Folder, LinkToFolder, File, MissingParent };
  for (Squatter s : {Squatter::None, Squatter::Folder, Squatter::LinkToFolder, Squatter::File,
                     Squatter::MissingParent}) {
    SCOPED_TRACE(static_cast<int>(s));
    fs::remove_all(Private());
    keepFolder = false;
    PickTemporaryName();
    std::string name = TargetFolder;
    fs::create_directories(root / "victim");
    switch (s) {
      case Squatter::None: break;
      case Squatter::Folder: fs::create_directory(name); break;
      case Squatter::LinkToFolder: fs::create_directory_symlink(root / "victim", name); break;
      case Squatter::File: Write(name, "x"); break;
      case Squatter::MissingParent:
        name = (root / "gone" / "OVSEx.TMP").string();
        strcpy(TargetFolder, name.c_str());
        break;
    }
    ASSERT_TRUE(PrepareTargetFolder());
    if (s == Squatter::None) {
      EXPECT_EQ(std::string(TargetFolder), name);
      EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_all);
    } else {
      EXPECT_EQ(std::string(TargetFolder), Private().string() + "\\OVT00000");
      EXPECT_TRUE(fs::is_directory(Private() / "OVT00000"));
    }
    EXPECT_FALSE(keepFolder);
    EXPECT_TRUE(fs::is_empty(root / "victim"));
  }
}

TEST_F(TargetFolderTest, TheSameRunMayMakeItsFolderAgain) {
  // "&Setup" after a failed change into the folder runs the job again into the same folder.
  PickTemporaryName();
  std::string name = TargetFolder;
  ASSERT_TRUE(PrepareTargetFolder());
  ASSERT_TRUE(PrepareTargetFolder());
  EXPECT_EQ(std::string(TargetFolder), name);
  // ... but only while it is still the folder this run made, not a link put in its place.
  fs::remove(name);
  fs::create_directories(root / "victim");
  fs::create_directory_symlink(root / "victim", name);
  ASSERT_TRUE(PrepareTargetFolder());
  EXPECT_EQ(std::string(TargetFolder), Private().string() + "\\OVT00000");
}

TEST_F(TargetFolderTest, AnExistingFallbackFolderIsTakenUnchanged) {
  fs::create_directories(Private() / "OVT00000");
  Write(Private() / "OVT00000" / "old.txt", "old");
  strcpy(TargetFolder, (root / "gone" / "x").c_str());
  ASSERT_TRUE(PrepareTargetFolder());
  EXPECT_EQ(std::string(TargetFolder), Private().string() + "\\OVT00000");
  EXPECT_EQ(Read(Private() / "OVT00000" / "old.txt"), "old");
}

TEST_F(TargetFolderTest, NoFolderAtAllIsToldAndFails) {
  // A private folder too long for a fallback name behind it is refused, not overflowed.
  fs::path deep = root / "cache";
  while (deep.string().size() < 250) deep /= "dddddddddd";
  deep = deep.string().substr(0, 250);
  fs::create_directories(deep);
  setenv("XDG_CACHE_HOME", deep.c_str(), 1);  // the private folder: 254 characters
  strcpy(TargetFolder, (root / "gone" / "x").c_str());
  EXPECT_FALSE(PrepareTargetFolder());
  ExpectBox("Unable to create a temporary folder to extract to.");
  EXPECT_EQ(exitStatus, 1);

  unsetenv("XDG_CACHE_HOME");
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("HOME");
  strcpy(TargetFolder, (root / "gone" / "x").c_str());
  EXPECT_FALSE(PrepareTargetFolder());
  ExpectBox("Unable to create a temporary folder to extract to.");
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

TEST_F(TargetFolderTest, DeletesTheWholeTreeButNothingALinkPointsTo) {
  fs::path t = root / "tree";
  Write(root / "outside" / "precious.txt", "keep");
  Write(t / "a.txt", "a");
  Write(t / "readonly.txt", "r", fs::perms(0444));
  Write(t / ".hidden", "h");
  Write(t / ".hiddendir" / "inner.txt", "i");
  Write(t / "one" / "two" / "three" / "deep.txt", "d");
  Write(t / "one" / "two" / "x.bin", "x");
  fs::create_symlink(root / "outside" / "precious.txt", t / "file-link");
  fs::create_directory_symlink(root / "outside", t / "one" / "folder-link");
  fs::create_symlink(root / "nowhere", t / "dangling");
  std::string path = t.string();
  EXPECT_EQ(DeleteTree(path.data()), 1);
  EXPECT_FALSE(fs::exists(t));
  EXPECT_EQ(Read(root / "outside" / "precious.txt"), "keep");
}

TEST_F(TargetFolderTest, KeptOrTooShortPathsAreNeverDeleted) {
  Write(root / "tree" / "a.txt", "a");
  std::string path = (root / "tree").string();
  keepFolder = true;
  EXPECT_EQ(DeleteTree(path.data()), 0);
  EXPECT_TRUE(fs::exists(root / "tree" / "a.txt"));
  keepFolder = false;

  char empty[] = "", slash[] = "/", three[] = "/tm";
  for (char* p : {empty, slash, three, static_cast<char*>(nullptr)}) {
    EXPECT_EQ(DeleteTree(p), 0);
    ExpectBox("Error changing to \"Unzip To\" folder");
  }
  EXPECT_EQ(exitStatus, 1);
}

TEST_F(TargetFolderTest, AnUndeletableFileKeepsOnlyItsOwnFolderChain) {
  fs::path t = root / "tree";
  Write(t / "top.txt", "t");
  Write(t / "sibling" / "s.txt", "s");
  Write(t / "held" / "inner" / "after.txt", "a");
  if (!MakeUndeletable(t / "held" / "inner" / "locked.txt")) GTEST_SKIP() << "no way to lock a file";
  Write(t / "zzz" / "z.txt", "z");
  std::string path = t.string();
  EXPECT_EQ(DeleteTree(path.data()), 0);
  EXPECT_TRUE(fs::exists(t / "held" / "inner" / "locked.txt"));
  EXPECT_FALSE(fs::exists(t / "top.txt"));
  EXPECT_FALSE(fs::exists(t / "sibling"));
  EXPECT_FALSE(fs::exists(t / "zzz"));
}

}  // namespace
