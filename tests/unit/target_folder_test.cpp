// The extraction folder: its name, its making with the fallbacks, and the deletion of a tree.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "job_scratch.h"
#include "scoped_mount.h"
#include "package/startup.h"
#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "job/job.h"
#include "job/target_folder.h"

namespace {

namespace fs = jobtest::fs;

class TargetFolderTest : public jobtest::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    testing_support::ResetRunState();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string boxes = testing::internal::GetCapturedStderr();
    if (!expectedBoxes.empty() || !boxes.empty()) {
      EXPECT_EQ(boxes, expectedBoxes);
    }
    testing_support::ResetRunState();
    ScratchFolder::TearDown();
  }
  // Message boxes appear as lines "<caption>: <text>" on standard error.
  void ExpectBox(const std::string& text) { expectedBoxes += testing_support::MessageBoxLine(text); }

  fs::path Private() const { return root / "cache" / "ovse"; }
  std::string expectedBoxes;
};

TEST_F(TargetFolderTest, NameIsAFreedUniqueTemporaryName) {
  PickTemporaryName();
  std::string name = TargetFolder;
  EXPECT_EQ(name.rfind((root / "tmp" / "OVSE").string(), 0), 0u) << name;
  EXPECT_FALSE(fs::exists(name));  // the file that reserved it is gone again
  EXPECT_FALSE(job.keepFolder);
  PickTemporaryName();
  EXPECT_NE(name, TargetFolder);  // two copies never share a name
}

// The folder is this run's own: made by this call, a real folder, mode 0700.
void ExpectOwnNewFolder(const std::string& name) {
  struct stat st;
  std::string posix = name;
  for (char& c : posix)
    if (c == '\\') c = '/';
  ASSERT_EQ(lstat(posix.c_str(), &st), 0) << name;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
  EXPECT_EQ(st.st_uid, geteuid()) << name;
}

TEST_F(TargetFolderTest, AnUnusableTemporaryFolderGivesWayToThePrivateFolder) {
  // Where no file can be made, or a backslash would turn the path into another one, the name
  // is taken in the private folder instead, under the same rule; nothing is kept.
  fs::create_directories(root / "back\\slash");
  Write(root / "a-file", "x");
  for (std::string tmp : {(root / "missing").string(), (root / "back\\slash").string(),
                          (root / "a-file").string()}) {
    SCOPED_TRACE(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    PickTemporaryName();
    std::string name = TargetFolder;
    EXPECT_EQ(name.rfind((Private() / "OVSE").string(), 0), 0u) << name;
    EXPECT_FALSE(fs::exists(name));
    ASSERT_TRUE(PrepareTargetFolder());
    EXPECT_EQ(std::string(TargetFolder), name);
    ExpectOwnNewFolder(name);
    EXPECT_FALSE(job.keepFolder);
    EXPECT_EQ(DeleteTree(TargetFolder), 1);
    EXPECT_FALSE(fs::exists(root / "back" / "slash"));
  }
}

TEST_F(TargetFolderTest, ATemporaryFolderTheCommandCouldNotRunFromGivesWayToo) {
  // Mounted noexec (the command could never start there), read-only, or without a free inode.
  struct Case {
    const char* name;
    unsigned long flags;
    const char* options;
  } cases[] = {{"noexec", MS_NOEXEC, ""}, {"read-only", MS_RDONLY, ""}, {"no-inodes", 0, "nr_inodes=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedTmpfs mount(root / c.name, c.flags, c.options);
    if (!mount.mounted()) GTEST_SKIP() << testing_support::ScopedTmpfs::kSkipReason;
    setenv("TMPDIR", (root / c.name).c_str(), 1);
    PickTemporaryName();
    std::string name = TargetFolder;
    EXPECT_EQ(name.rfind((Private() / "OVSE").string(), 0), 0u) << name;
    EXPECT_TRUE(fs::is_empty(root / c.name));
    ASSERT_TRUE(PrepareTargetFolder());
    ExpectOwnNewFolder(TargetFolder);
    EXPECT_EQ(DeleteTree(TargetFolder), 1);
  }
}

TEST_F(TargetFolderTest, ATakenNameIsPassedOverForAFreshOne) {
  // What may stand under the freed name when the folder is made: nothing (the folder is
  // made there), or something another user or run put there. That costs one fresh name,
  // and nothing that stood there is used or changed.
  enum class Squatter { None, Folder, LinkToFolder, File, MissingParent };
  for (Squatter s : {Squatter::None, Squatter::Folder, Squatter::LinkToFolder, Squatter::File,
                     Squatter::MissingParent}) {
    SCOPED_TRACE(static_cast<int>(s));
    PickTemporaryName();
    std::string name = TargetFolder;
    fs::remove_all(root / "victim");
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
    std::string made = TargetFolder;
    if (s == Squatter::None) {
      EXPECT_EQ(made, name);
    } else {
      EXPECT_NE(made, name);
      EXPECT_EQ(made.rfind((root / "tmp" / "OVSE").string(), 0), 0u) << made;
    }
    ExpectOwnNewFolder(made);
    EXPECT_FALSE(job.keepFolder);
    EXPECT_TRUE(fs::is_empty(root / "victim"));
    if (s == Squatter::File) {
      EXPECT_EQ(Read(name), "x");
    }
  }
}

TEST_F(TargetFolderTest, TheSameRunMayMakeItsFolderAgain) {
  // "&Setup" after a failed change into the folder runs the job again into the same folder.
  // Only the folder just made is fresh to the walk: the one taken again holds what the first
  // extraction wrote (which ends the freshness, as every extraction does).
  PickTemporaryName();
  std::string name = TargetFolder;
  walk.freshFolder = false;
  ASSERT_TRUE(PrepareTargetFolder());
  EXPECT_TRUE(walk.freshFolder);
  walk.freshFolder = false;
  ASSERT_TRUE(PrepareTargetFolder());
  EXPECT_FALSE(walk.freshFolder);
  EXPECT_EQ(std::string(TargetFolder), name);
  // ... but only while it is still the folder this run made, not a link put in its place.
  fs::remove(name);
  fs::create_directories(root / "victim");
  fs::create_directory_symlink(root / "victim", name);
  ASSERT_TRUE(PrepareTargetFolder());
  EXPECT_NE(std::string(TargetFolder), name);
  ExpectOwnNewFolder(TargetFolder);
}

TEST_F(TargetFolderTest, TheFallbacksAreMadeNewInOrderAndAreDeletedAtTheEnd) {
  // Every temporary name taken (the temporary folder is the private folder here, so neither
  // place has one left): the private folder's TEMP, then OVT00000 and on. Whatever stands
  // under a fallback name already, a file or a folder of another run, is passed over.
  fs::create_directories(Private());
  setenv("TMPDIR", Private().c_str(), 1);
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/OVSE%x.TMP", n);
    int fd = open((Private().string() + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  const std::string prefix = Private().string() + "\\";
  struct Case {
    const char* what;
    std::vector<std::string> planted;  // folders; a name ending in '!' is a file
    const char* expected;
  } cases[] = {
      {"nothing planted", {}, "TEMP"},
      {"a file named TEMP", {"TEMP!"}, "OVT00000"},
      {"TEMP and OVT00000 in use by other runs", {"TEMP", "OVT00000"}, "OVT00001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* n : {"TEMP", "OVT00000", "OVT00001"}) fs::remove_all(Private() / n);
    for (const std::string& p : c.planted) {
      if (p.back() == '!')
        Write(Private() / p.substr(0, p.size() - 1), "planted");
      else
        Write(Private() / p / "theirs.txt", "theirs");
    }
    job.keepFolder = false;
    PickTemporaryName();
    EXPECT_STREQ(TargetFolder, "");  // no temporary name left anywhere
    ASSERT_TRUE(PrepareTargetFolder());
    EXPECT_EQ(std::string(TargetFolder), prefix + c.expected);
    ExpectOwnNewFolder(TargetFolder);
    EXPECT_FALSE(job.keepFolder);
    for (const std::string& p : c.planted)
      if (p.back() != '!') {
        EXPECT_EQ(Read(Private() / p / "theirs.txt"), "theirs");
      }
    EXPECT_EQ(DeleteTree(TargetFolder), 1);  // its own: deleted like any other
    EXPECT_FALSE(fs::exists(Private() / c.expected));
  }

  // Every fallback taken as well: told, and nothing is made.
  for (unsigned i = 0; i < 100; ++i) {
    char name[16];
    snprintf(name, sizeof name, "OVT%05u", i);
    fs::create_directories(Private() / name);
  }
  fs::create_directories(Private() / "TEMP");
  PickTemporaryName();
  EXPECT_FALSE(PrepareTargetFolder());
  ExpectBox("Unable to create a temporary folder to extract to.");
  EXPECT_FALSE(fs::exists(Private() / "OVT00100"));
}

TEST_F(TargetFolderTest, NoFolderAtAllIsToldAndFails) {
  // A private folder too long for a fallback name behind it is refused, not overflowed.
  setenv("TMPDIR", (root / "missing").c_str(), 1);
  fs::path deep = root / "cache";
  while (deep.string().size() < 250) deep /= "dddddddddd";
  deep = deep.string().substr(0, 250);
  fs::create_directories(deep);
  setenv("XDG_CACHE_HOME", deep.c_str(), 1);  // the private folder: 254 characters
  strcpy(TargetFolder, (root / "gone" / "x").c_str());
  EXPECT_FALSE(PrepareTargetFolder());
  ExpectBox("Unable to create a temporary folder to extract to.");
  EXPECT_EQ(run.exitStatus, 1);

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
  job.keepFolder = true;
  EXPECT_EQ(DeleteTree(path.data()), 0);
  EXPECT_TRUE(fs::exists(root / "tree" / "a.txt"));
  job.keepFolder = false;

  char empty[] = "", slash[] = "/", three[] = "/tm";
  for (char* p : {empty, slash, three, static_cast<char*>(nullptr)}) {
    EXPECT_EQ(DeleteTree(p), 0);
    ExpectBox("Error changing to \"Unzip To\" folder");
  }
  EXPECT_EQ(run.exitStatus, 1);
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
