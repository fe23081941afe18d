// Unix modes from the central directory: applied to the files this extraction wrote, without
// the special bits and under the umask; nothing else is touched, in the stub's own folder and
// in a folder of the user's that `ovse extract` writes into.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <vector>
#include <string>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "job/unix_modes.h"
#include "walk_harness.h"
#include "zip_builder.h"

namespace {

using testing_support::ExtractionHarness;
using testing_support::ZipBuilder;
using testing_support::ZipEntrySpec;

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(UnixModes, CentralModesReachTheWrittenFiles) {
  ScopedUmask mask(022);
  const unsigned created = 0644;  // 0666 under the umask
  const struct {
    uint16_t madeBy;
    uint32_t mode;
    unsigned expected;
  } cases[] = {
      {0x031E, 0100755, 0755},
      {0x031E, 0100700, 0700},
      {0x031E, 0100777, 0755},   // the umask still applies
      {0x031E, 0104755, 0755},   // never set-user-id
      {0x031E, 0102755, 0755},   // never set-group-id
      {0x031E, 0101777, 0755},   // never sticky
      {0x031E, 0000755, 0755},   // no type given: a file
      {0x031E, 0100444, 0444},
      {0x031E, 0120777, created},  // a link's mode says nothing about the file written
      {0x0014, 0100755, created},  // made on MS-DOS: the attributes are no mode
      {0x0B14, 0100755, created},  // made on NTFS
  };
  for (auto c : cases) {
    ExtractionHarness h;
    ZipEntrySpec e{.name = "bin/setup.sh", .content = "#!/bin/sh\necho hi\n", .madeBy = c.madeBy,
                   .unixMode = c.mode};
    auto outcome = h.Extract(ZipBuilder::Archive({e}));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(ModeOf(h / "bin/setup.sh"), c.expected) << std::oct << c.mode << " made by " << c.madeBy;
  }
}

TEST(UnixModes, TheStubChangesOnlyRegularFilesInsideItsFolder) {
  // The stub's folder is its own and new, so a regular file in it is one the walk wrote. A
  // link there, a folder, a fifo, or a name that reaches out of the folder are never
  // changed, and nothing is followed to a file elsewhere: told that the folder is fresh (and
  // so looking only at files whose mode is to change) or not.
  for (bool fresh : {false, true}) {
  SCOPED_TRACE(fresh ? "fresh folder" : "folder not known to be fresh");
  ScopedUmask mask(022);
  ExtractionHarness h;
  h.freshFolder = fresh;
  testing_support::WriteFile(h.dir() / "outside.txt", "not ours");
  chmod((h.dir() / "outside.txt").c_str(), 0600);
  std::filesystem::create_symlink(h.dir() / "outside.txt", h / "link");
  ASSERT_EQ(mkfifo((h / "fifo").c_str(), 0600), 0);

  ZipBuilder z;
  ZipEntrySpec written{.name = "sub/written.sh", .content = "x", .unixMode = 0100755};
  ZipEntrySpec refused{.name = "../escape.sh", .content = "x", .unixMode = 0100755};
  z.AddLocal(written);
  z.AddLocal(refused);
  z.AddDirectory();
  z.AddCentral({.name = "link", .unixMode = 0100777});
  z.AddCentral({.name = "fifo", .unixMode = 0100777});
  z.AddCentral({.name = "sub", .unixMode = 0100777});  // the folder made for sub/written.sh
  z.AddCentral({.name = "../outside.txt", .unixMode = 0100777});
  z.AddCentral({.name = "../package.zip", .unixMode = 0100777});
  z.AddEnd();
  auto outcome = h.Extract(z.bytes());
  EXPECT_EQ(outcome.code, 0) << outcome.messages;
  EXPECT_EQ(ModeOf(h / "sub/written.sh"), 0755u);
  EXPECT_EQ(ModeOf(h.dir() / "outside.txt"), 0600u);
  EXPECT_EQ(ModeOf(h / "fifo"), 0600u);
  EXPECT_EQ(ModeOf(h / "sub"), 0755u);  // as made: 0777 under the umask
  EXPECT_EQ(ModeOf(h.archivePath()), 0644u);  // as the harness made it
  EXPECT_FALSE(walk.freshFolder);  // for one extraction only
  }
}

TEST(UnixModes, InAFreshFolderEachFileEndsWithTheModeOfItsLastRecord) {
  // A fresh folder's files are looked at only where a mode is to change; a file whose mode
  // an earlier record of the same extraction changed is looked at again, under any spelling
  // of its name, so that the last record still decides.
  struct Record {
    const char* name;
    uint32_t mode;
  };
  const struct Case {
    const char* what;
    mode_t umask;
    std::vector<Record> records;  // central records after the local entry "sub/tool"
    unsigned expected;
  } cases[] = {
      {"the created mode", 022, {{"sub/tool", 0100644}}, 0644},
      {"executable", 022, {{"sub/tool", 0100755}}, 0755},
      {"under the umask", 022, {{"sub/tool", 0100777}}, 0755},
      {"created under another umask", 027, {{"sub/tool", 0100644}}, 0640},
      {"changed under another umask", 027, {{"sub/tool", 0100755}}, 0750},
      {"narrower than created", 022, {{"sub/tool", 0100600}}, 0600},
      {"changed, then back", 022, {{"sub/tool", 0100755}, {"sub/tool", 0100644}}, 0644},
      {"back under another spelling", 022, {{"sub/tool", 0100700}, {"sub/./tool", 0100644}}, 0644},
      {"back under an empty component", 022, {{"sub/tool", 0100700}, {"sub//tool", 0100644}}, 0644},
      {"back after a leading separator", 022, {{"sub/tool", 0100755}, {"/sub/tool", 0100644}}, 0644},
      {"another file's change", 022, {{"sub/other", 0100755}, {"sub/tool", 0100644}}, 0644},
      {"changed twice", 022, {{"sub/tool", 0100755}, {"sub/tool", 0100700}}, 0700},
  };
  for (const Case& c : cases) {
    ScopedUmask mask(c.umask);
    ExtractionHarness h;
    h.freshFolder = true;
    ZipBuilder z;
    z.AddLocal({.name = "sub/tool", .content = "x"});
    z.AddLocal({.name = "sub/other", .content = "y"});
    for (const Record& r : c.records) z.AddCentral({.name = r.name, .unixMode = r.mode});
    z.AddEnd();
    auto outcome = h.Extract(z.bytes());
    EXPECT_EQ(outcome.code, 0) << c.what << ": " << outcome.messages;
    EXPECT_EQ(ModeOf(h / "sub/tool"), c.expected) << c.what;
  }

  // The same name written twice: the second writing keeps the mode the first one's record
  // gave, and the second record (the created mode) puts it back.
  ScopedUmask mask(022);
  ExtractionHarness h;
  h.freshFolder = true;
  ZipBuilder z;
  z.AddLocal({.name = "tool", .content = "first"});
  z.AddCentral({.name = "tool", .unixMode = 0100755});
  z.AddLocal({.name = "tool", .content = "second"});
  z.AddCentral({.name = "tool", .unixMode = 0100644});
  z.AddEnd();
  auto outcome = h.Extract(z.bytes());
  EXPECT_EQ(outcome.code, 0) << outcome.messages;
  EXPECT_EQ(testing_support::ReadFile(h / "tool"), "second");
  EXPECT_EQ(ModeOf(h / "tool"), 0644u);
}

// A log of written files as a caller such as `ovse extract` keeps one.
std::set<std::pair<uint64_t, uint64_t>> loggedFiles;
unsigned forgotten;
const WrittenFileLog testLog = {
    [] {
      loggedFiles.clear();
      ++forgotten;
    },
    [](const plat::FileIdentity& f) { loggedFiles.insert({f.device, f.inode}); },
    [](const plat::FileIdentity& f) { return loggedFiles.count({f.device, f.inode}) != 0; },
};

TEST(UnixModes, WithALogOnlyTheFilesItHoldsChangeInAFolderThatHoldsOthers) {
  // Extracting into a folder of the user's: a file there that the archive does not write
  // keeps its mode, whatever a central record says of it; a file it overwrites gets the
  // archive's mode.
  ScopedUmask mask(022);
  ExtractionHarness h;
  testing_support::WriteFile(h / "mine.txt", "the user's");
  chmod((h / "mine.txt").c_str(), 0600);
  testing_support::WriteFile(h / "tool", "old");
  chmod((h / "tool").c_str(), 0700);
  ZipBuilder z;
  ZipEntrySpec tool{.name = "tool", .content = "new", .unixMode = 0100644};
  ZipEntrySpec script{.name = "run.sh", .content = "x", .unixMode = 0100755};
  z.AddLocal(tool);
  z.AddLocal(script);
  z.AddDirectory();
  z.AddCentral({.name = "mine.txt", .unixMode = 0100777});
  z.AddEnd();
  forgotten = 0;
  loggedFiles = {{1, 1}};  // left from an earlier extraction
  walk.modes.writtenFileLog = &testLog;
  auto outcome = h.Extract(z.bytes());
  walk.modes.writtenFileLog = nullptr;
  EXPECT_EQ(outcome.code, 0) << outcome.messages;
  EXPECT_EQ(forgotten, 1u);
  EXPECT_EQ(loggedFiles.size(), 2u);  // tool and run.sh
  EXPECT_EQ(ModeOf(h / "mine.txt"), 0600u);
  EXPECT_EQ(testing_support::ReadFile(h / "tool"), "new");
  EXPECT_EQ(ModeOf(h / "tool"), 0644u);
  EXPECT_EQ(ModeOf(h / "run.sh"), 0755u);

  // Without the log (the stub's own new folder) every regular file there counts as written.
  chmod((h / "tool").c_str(), 0700);
  EXPECT_EQ(h.Extract(z.bytes()).code, 0);
  EXPECT_EQ(ModeOf(h / "mine.txt"), 0755u);
  EXPECT_EQ(ModeOf(h / "tool"), 0644u);
}

TEST(UnixModes, KeepingItsOwnListTheWalkChangesOnlyWhatThisExtractionWrote) {
  // --extract-to: the stub keeps the files it writes itself. A file of the user's keeps its
  // mode whatever a central record says of it, and so does a file an earlier extraction
  // wrote: each extraction starts its list afresh.
  ScopedUmask mask(022);
  ExtractionHarness h;
  testing_support::WriteFile(h / "mine.txt", "the user's");
  chmod((h / "mine.txt").c_str(), 0600);
  ZipBuilder z;
  z.AddLocal({.name = "tool", .content = "new", .unixMode = 0100700});
  z.AddLocal({.name = "run.sh", .content = "x", .unixMode = 0100755});
  z.AddDirectory();
  z.AddCentral({.name = "mine.txt", .unixMode = 0100777});
  z.AddEnd();
  ZipBuilder later;  // names the earlier extraction's file, writes nothing
  later.AddDirectory();
  later.AddCentral({.name = "tool", .unixMode = 0100777});
  later.AddEnd();
  std::vector<WrittenFile> kept(MaxEntries);  // the room --extract-to gives
  walk.modes.keptFiles = kept.data();
  auto first = h.Extract(z.bytes());
  auto second = h.Extract(later.bytes());
  walk.modes.keptFiles = nullptr;
  EXPECT_EQ(first.code, 0) << first.messages;
  EXPECT_EQ(second.code, 0) << second.messages;
  EXPECT_EQ(ModeOf(h / "mine.txt"), 0600u);
  EXPECT_EQ(ModeOf(h / "tool"), 0700u);
  EXPECT_EQ(ModeOf(h / "run.sh"), 0755u);
}

TEST(UnixModes, AnOverwrittenFileGetsTheArchivesModeToo) {
  ScopedUmask mask(022);
  ExtractionHarness h;
  testing_support::WriteFile(h / "tool", "old");
  chmod((h / "tool").c_str(), 0755);  // overwriting keeps this unless the mode is applied
  auto outcome = h.Extract(ZipBuilder::Archive({{.name = "tool", .content = "new", .unixMode = 0100644}}));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(testing_support::ReadFile(h / "tool"), "new");
  EXPECT_EQ(ModeOf(h / "tool"), 0644u);
}

TEST(UnixModes, ACentralRecordAheadOfItsEntryFindsNothingWrittenYet) {
  ScopedUmask mask(022);
  ExtractionHarness h;
  ZipEntrySpec e{.name = "late.sh", .content = "x", .unixMode = 0100755};
  ZipBuilder z;
  z.AddCentral(e);
  z.AddLocal(e);
  z.AddEnd();
  EXPECT_EQ(h.Extract(z.bytes()).code, 0);
  EXPECT_EQ(ModeOf(h / "late.sh"), 0644u);
}

TEST(UnixModes, EveryFileGetsItsModeWhateverTheCount) {
  // Many more entries than any table of written files would hold; the executable script
  // comes last, and files on the way keep the mode they asked for.
  ScopedUmask mask(022);
  ExtractionHarness h;
  std::vector<ZipEntrySpec> entries;
  const unsigned count = 5000;
  for (unsigned i = 0; i < count; ++i)
    entries.push_back({.name = "d" + std::to_string(i % 50) + "/f" + std::to_string(i), .content = "",
                       .unixMode = i % 7 == 0 ? 0100600u : 0100644u});
  entries.push_back({.name = "setup.sh", .content = "#!/bin/sh\n", .unixMode = 0100755});
  EXPECT_EQ(h.Extract(ZipBuilder::Archive(entries)).code, 0);
  EXPECT_EQ(ModeOf(h / "setup.sh"), 0755u);
  for (unsigned i : {0u, 4095u, 4096u, 4097u, 4998u, 4999u})
    EXPECT_EQ(ModeOf(h / ("d" + std::to_string(i % 50) + "/f" + std::to_string(i))), i % 7 == 0 ? 0600u : 0644u) << i;
}

}  // namespace
