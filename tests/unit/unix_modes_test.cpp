// Unix modes from the central directory: applied to the files this extraction wrote, without
// the special bits and under the umask; nothing else is touched.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "extract/unix_modes.h"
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

TEST(UnixModes, OnlyFilesWrittenByThisExtractionChange) {
  ScopedUmask mask(022);
  ExtractionHarness h;
  testing_support::WriteFile(h / "existing.txt", "not ours");
  chmod((h / "existing.txt").c_str(), 0600);
  std::filesystem::create_symlink(h / "existing.txt", h / "link");

  ZipBuilder z;
  ZipEntrySpec written{.name = "written.sh", .content = "x", .unixMode = 0100755};
  ZipEntrySpec refused{.name = "../escape.sh", .content = "x", .unixMode = 0100755};
  z.AddLocal(written);
  z.AddLocal(refused);
  z.AddDirectory();
  // Central records naming files no local entry wrote: an existing file, a link to it, and a
  // name that reaches out of the folder.
  z.AddCentral({.name = "existing.txt", .unixMode = 0100777});
  z.AddCentral({.name = "link", .unixMode = 0100777});
  z.AddCentral({.name = "../package.zip", .unixMode = 0100777});
  z.AddEnd();
  auto outcome = h.Extract(z.bytes());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(ModeOf(h / "written.sh"), 0755u);
  EXPECT_EQ(ModeOf(h / "existing.txt"), 0600u);
  EXPECT_EQ(ModeOf(h.archivePath()), 0644u);  // as the harness made it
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

TEST(UnixModes, TheTableIsBoundedAndCountsEachFileOnce) {
  ExtractionHarness h;
  std::vector<ZipEntrySpec> entries;
  for (unsigned i = 0; i < WrittenFileLimit + 5; ++i)
    entries.push_back({.name = "f" + std::to_string(i), .content = ""});
  entries.push_back({.name = "f0", .content = "again"});  // the same file once more
  EXPECT_EQ(h.Extract(ZipBuilder::Archive(entries)).code, 0);
  EXPECT_EQ(WrittenFileCount(), WrittenFileLimit);

  ExtractionHarness small;
  EXPECT_EQ(small.Extract(ZipBuilder::Archive({{.name = "a", .content = "1"}, {.name = "a", .content = "2"}})).code, 0);
  EXPECT_EQ(WrittenFileCount(), 1u);
}

}  // namespace
