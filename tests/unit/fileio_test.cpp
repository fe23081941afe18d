// The file services' contracts: results, FileError, and the effects on disk.
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <set>

#include "scoped_mount.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Paths reach the file services with '\' separators.
using testing_support::Backslashed;

// These tests run the file services on real files, usually in a temporary folder, and check the
// returned value, the global FileError and what the standard library or stat then sees on disk. A
// typical test opens a handle with FsOpen, passes it to the read, write, seek or time calls,
// closes it, and only then looks at the file. FileError and lastDosError are shared by the whole
// process, so tests that depend on them plant a known value first or copy them before the next
// call. The fault seam, resource limit, standard input and current folder are shared too, and a
// test that changes one puts it back.
TEST(FsOpen, RefusedFlagsTouchNoFile) {
  TempDir dir;
  const std::string path = dir / "never";
  const unsigned refused[] = {OpenReadWrite | OpenWriteOnly, OpenAppend | OpenReadWrite,
                              OpenExclusive | OpenReadWrite | OpenCreate,
                              OpenText | OpenReadWrite | OpenCreate, OpenTruncate | OpenReadOnly};
  for (unsigned flags : refused) {
    FileError = 0;
    // OpenCreate is added to each combination so that a call that got as far as the disk would
    // leave a file for the exists check to find.
    EXPECT_EQ(FsOpen(path.c_str(), flags | OpenCreate), -1) << std::hex << flags;
    EXPECT_EQ(FileError, FileErrorInvalid) << std::hex << flags;
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(FsOpen, CreateTruncateMakesAMissingFileAndEmptiesAnExistingOne) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  int h = FsOpen(Backslashed(path).c_str(), 0x8302);
  ASSERT_GT(h, 0);
  EXPECT_EQ(FsWrite(h, "hello", 5), 5);
  EXPECT_EQ(FsClose(h), 0);
  EXPECT_EQ(ReadFile(path), "hello");

  // Nothing is written this time, so the size of 0 can only come from the open. The path now has
  // '/' separators and must still reach the file made through '\'.
  h = FsOpen(path.c_str(), 0x8302);
  ASSERT_GT(h, 0);
  EXPECT_EQ(FsClose(h), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(FsOpen, MissingFileForReadingIsNotFound) {
  TempDir dir;
  FileError = 0;
  EXPECT_EQ(FsOpen((dir / "missing").c_str(), 0x8000), -1);
  EXPECT_EQ(FileError, FileErrorNotFound);
  // Flags that create a missing file do not create the missing folders above it.
  EXPECT_EQ(FsOpen((dir / "no/such/folder/file").c_str(), 0x8302), -1);
  EXPECT_EQ(FileError, FileErrorNotFound);
}

TEST(FsOpen, NeverHandsOutAStandardDescriptor) {
  // With standard input closed (as under CI), the next open would get descriptor 0, which every
  // caller reads as "no file".
  TempDir dir;
  WriteFile(dir / "f", "x");
  int saved = dup(0);  // -1 when standard input is closed already
  close(0);
  int h = FsOpen((dir / "f").c_str(), 0x8000);
  // Standard input comes back before the result is checked, so a failed expectation cannot leave
  // the process without it.
  if (saved >= 0) {
    dup2(saved, 0);
    close(saved);
  }
  EXPECT_GE(h, 3);
  // A handle of 0 is not closed here: after the dup2 above, that number is standard input again.
  if (h > 0) FsClose(h);
}

TEST(FsOpen, OverlongPathIsRefused) {
  // FsPathBytes characters and the terminator need one byte more than a buffer of FsPathBytes
  // holds, so this is the shortest path that is too long.
  std::string path(FsPathBytes, 'a');
  EXPECT_EQ(FsOpen(path.c_str(), 0x8302), -1);
  EXPECT_EQ(FileError, FileErrorNotFound);
  EXPECT_EQ(FsMakeFolder(path.c_str()), -1);
}

TEST(FsWrite, ZeroCountCutsTheFileAtThePosition) {
  TempDir dir;
  const std::string path = dir / "cut";
  WriteFile(path, "0123456789");
  int h = FsOpen(path.c_str(), OpenReadWrite);
  ASSERT_GT(h, 0);
  EXPECT_EQ(FsSeek(h, 4, 0), 4);
  // No bytes are read from the buffer, so it may be null. With the position at 4, bytes 0 to 3
  // stay and the other six are cut off.
  EXPECT_EQ(FsWrite(h, nullptr, 0), 0);
  FsClose(h);
  EXPECT_EQ(ReadFile(path), "0123");
}

TEST(FsWrite, FullDiskIsNoSpaceAndLeavesLastDosErrorZero) {
  // A file-size limit stands in for a full disk: the kernel takes part of the block.
  TempDir dir;
  int h = FsOpen((dir / "full").c_str(), 0x8302);
  ASSERT_GT(h, 0);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
  // write return an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
  // process could not raise it again afterwards.
  struct rlimit small = {1000, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  char block[2048] = {};
  FileError = 0;
  int first = FsWrite(h, block, 600);
  // The first block ends at 600, so this one would end at 1200. The kernel takes 400 bytes up to
  // the limit of 1000, and FsWrite must report that short write as a failure although those bytes
  // stay in the file.
  int second = FsWrite(h, block, 600);
  // Both globals are copied before the third write can change them. The expectations wait until
  // the limit and the signal handler are restored, since these also apply to anything the test
  // program itself writes.
  uint16_t error = FileError, dos = lastDosError;
  int third = FsWrite(h, block, 10);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  FsClose(h);
  EXPECT_EQ(first, 600);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(error, FileErrorNoSpace);
  EXPECT_EQ(dos, 0);
  EXPECT_EQ(third, -1);  // nothing more fits at all
  EXPECT_EQ(std::filesystem::file_size(dir / "full"), 1000u);
}

TEST(FsHandleOperations, FailuresAreBadHandleAndSuccessKeepsFileError) {
  char buffer[4];
  // The four calls run from top to bottom while the array is being initialised, before the loop
  // looks at any result.
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"read", FsRead(9999, buffer, 4)},
      {"write", FsWrite(9999, buffer, 4)},
      {"seek", static_cast<int>(FsSeek(9999, 0, 0))},
      {"close", FsClose(9999)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, -1) << c.name;
  EXPECT_EQ(FileError, FileErrorBadHandle);

  TempDir dir;
  WriteFile(dir / "f", "abcdef");
  int h = FsOpen((dir / "f").c_str(), 0x8000);
  FileError = FileErrorNoSpace;  // left over from some earlier failure
  // Six bytes read in fours give 4, then the remaining 2, then 0 at the end. A short read and the
  // end of the file are successes, so neither touches FileError.
  EXPECT_EQ(FsRead(h, buffer, 4), 4);
  EXPECT_EQ(FsRead(h, buffer, 4), 2);
  EXPECT_EQ(FsRead(h, buffer, 4), 0);
  EXPECT_EQ(FileError, FileErrorNoSpace);
  FsClose(h);
}

// The fault seam fails only the n-th call of the chosen operations, once, as the operation's
// own failure would look, and leaves the file as it was.
TEST(FileFaultSeam, FailsTheNthChosenCallOnceAndCountsIt) {
  TempDir dir;
  const std::string path = dir / "data";
  WriteFile(path, "abcdef");
  int handle = FsOpen(path.c_str(), OpenReadWrite);
  ASSERT_GT(handle, 0);
  char buffer[8] = {};
  // Only writes are counted, so X passes and Y fails. The read leaves the position at 2, X goes to
  // 2, the failed Y does not move it, and Z goes to 3: "abcdef" becomes "abXZef".
  FailFileCallAfter(2, FileErrorNoSpace, FileCallWrite);
  EXPECT_EQ(FsRead(handle, buffer, 2), 2) << "a read does not count";
  EXPECT_EQ(FsWrite(handle, "X", 1), 1);
  EXPECT_EQ(FileFaultsFired(), 0u);
  EXPECT_EQ(FsWrite(handle, "Y", 1), -1);
  EXPECT_EQ(FileError, FileErrorNoSpace);
  // No space leaves lastDosError at 0, as on a really full disk; the errors in the table below
  // appear in both globals.
  EXPECT_EQ(lastDosError, 0);
  EXPECT_EQ(FileFaultsFired(), 1u);
  EXPECT_EQ(FileFaultCall(), unsigned(FileCallWrite));
  EXPECT_EQ(FsWrite(handle, "Z", 1), 1) << "once only";
  EXPECT_EQ(FileFaultsFired(), 1u);

  struct Case {
    unsigned call;
    uint16_t error;
    // The call is stored as a function because it must run after the fault is armed, not while the
    // table is built.
    std::function<long()> run;
  };
  const Case cases[] = {
      {FileCallOpen, FileErrorNotFound, [&] { return long(FsOpen(path.c_str(), OpenReadOnly)); }},
      {FileCallRead, FileErrorBadHandle, [&] { return long(FsRead(handle, buffer, 1)); }},
      {FileCallSeek, FileErrorAccess, [&] { return long(FsSeek(handle, 0, 0)); }},
  };
  for (const Case& c : cases) {
    // With no operation named, the very next call fails whatever it is. Arming also restarts the
    // fired count, which is why every round expects exactly 1.
    FailFileCallAfter(1, c.error);
    EXPECT_EQ(c.run(), -1) << c.call;
    EXPECT_EQ(FileError, c.error) << c.call;
    EXPECT_EQ(lastDosError, c.error) << c.call;
    EXPECT_EQ(FileFaultCall(), c.call);
    EXPECT_EQ(FileFaultsFired(), 1u);
  }
  // Disarming clears the count and the recorded call. The seek to the end then works normally, and
  // its 6 shows that the failed calls did not change the file's length.
  FailFileCallAfter(0, 0);
  EXPECT_EQ(FileFaultsFired(), 0u);
  EXPECT_EQ(FileFaultCall(), 0u);
  EXPECT_EQ(FsSeek(handle, 0, 2), 6);
  FsClose(handle);
  EXPECT_EQ(ReadFile(path), "abXZef");
}

TEST(FsSeek, BadOriginIsInvalidAndKeepsThePosition) {
  TempDir dir;
  WriteFile(dir / "f", "abcdef");
  int h = FsOpen((dir / "f").c_str(), 0x8000);
  ASSERT_EQ(FsSeek(h, 2, 0), 2);
  // The origins are 0 for the start, 1 for the current position and 2 for the end, so 3 is the
  // first invalid one.
  EXPECT_EQ(FsSeek(h, 1, 3), int32_t(-1));
  EXPECT_EQ(FileError, FileErrorInvalid);
  // Moving by 0 from the current position reads the position back: still 2. One byte before the
  // end of six is then 5.
  EXPECT_EQ(FsSeek(h, 0, 1), 2);
  EXPECT_EQ(FsSeek(h, -1, 2), 5);
  FsClose(h);
}

TEST(FsMakeFolder, MadeOrARealFolderThereElseAFailureWithItsFileError) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "there");
  std::filesystem::create_directory_symlink(dir / "there", dir / "link");
  // What stands at the end of the path decides the error: a file or link there means access
  // denied, while a missing folder or a file in the middle means not found.
  const struct {
    std::string path;
    int result;
    uint16_t error;
  } cases[] = {
      {Backslashed(dir / "made"), 0, FileErrorNone},
      {Backslashed(dir / "there"), 0, FileErrorNone},           // a real folder already
      {Backslashed(dir / "file"), -1, FileErrorAccess},         // a file of that name
      {Backslashed(dir / "link"), -1, FileErrorAccess},         // a link, even to a folder
      {Backslashed(dir / "no/parent"), -1, FileErrorNotFound},
      {Backslashed(dir / "file/below"), -1, FileErrorNotFound},
      {std::string(FsNameBytes, 'n'), -1, FileErrorAccess},  // a name too long (relative)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The planted value shows that success sets FileError to FileErrorNone here, unlike FsRead,
    // which leaves an old error standing.
    FileError = 99;
    EXPECT_EQ(FsMakeFolder(c.path.c_str()), c.result);
    EXPECT_EQ(FileError, c.error);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
  // The refused calls must not have replaced the file or the link that was in the way.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
}

TEST(FsMakeFolder, AReadOnlyOrFullFileSystemFails) {
  TempDir dir;
  testing_support::ScopedTmpfs readOnly(dir / "ro", MS_RDONLY);
  // The root folder of the mount takes the single inode, so nothing can be created below it.
  testing_support::ScopedTmpfs full(dir / "full", 0, "nr_inodes=1");
  // Mounting needs privileges the test run may lack; the test is then skipped, not failed.
  if (!readOnly.mounted() || !full.mounted()) GTEST_SKIP() << testing_support::ScopedTmpfs::kSkipReason;
  for (const char* at : {"ro/x", "full/x"}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(FsMakeFolder(Backslashed(dir / at).c_str()), -1);
    EXPECT_EQ(FileError, FileErrorAccess);
    EXPECT_FALSE(std::filesystem::exists(dir / at));
  }
}

TEST(FsGetAttributes, ExistenceOfFilesFoldersHiddenEntriesAndLinks) {
  TempDir dir;
  WriteFile(dir / "plain", "x");
  WriteFile(dir / ".hidden", "x");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // The entry itself counts, not what it leads to: a dangling link exists. A name starting with a
  // dot is reported as missing although the file is on disk. The dangling link follows two
  // failures, so its row also shows that success clears FileError.
  const struct {
    const char* name;
    int result;
    uint16_t error;
  } cases[] = {
      {"plain", 0, FileErrorNone},      {"sub", 0, FileErrorNone},
      {".hidden", -1, FileErrorNotFound}, {"missing", -1, FileErrorNotFound},
      {"dangling", 0, FileErrorNone},   {"plain/below", -1, FileErrorNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FsGetAttributes(Backslashed(dir / c.name).c_str(), 0x10, nullptr), c.result) << c.name;
    EXPECT_EQ(FileError, c.error) << c.name;
  }
}

TEST(FsPathForms, SourceComesBackUnchangedAlsoInPlace) {
  char buffer[FsPathBytes] = "C:\\does\\not\\exist\\file.txt";
  char out[FsPathBytes];
  FsShortPath(out, buffer);
  EXPECT_STREQ(out, buffer);
  // Source and destination are the same buffer here, so the copy must cope with full overlap.
  FsLongPath(buffer, buffer);
  EXPECT_STREQ(buffer, "C:\\does\\not\\exist\\file.txt");
}

TEST(FsRemoveFolder, TrailingSeparatorIsCutInTheCallersText) {
  TempDir dir;
  std::filesystem::create_directory(dir / "gone");
  std::string text = Backslashed(dir / "gone") + "\\";
  // FsRemoveFolder writes into the text it is given, so it gets a writable, terminated copy.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  EXPECT_EQ(FsRemoveFolder(buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.data()), Backslashed(dir / "gone"));
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));

  // An empty text has no last character to look at or cut; it must fail and stay empty.
  char empty[1] = "";
  EXPECT_NE(FsRemoveFolder(empty), 0);
  EXPECT_STREQ(empty, "");
  std::filesystem::create_directory(dir / "full");
  WriteFile(dir / "full/f", "x");
  std::string full = Backslashed(dir / "full");
  // A folder that still holds a file is not removed.
  EXPECT_NE(FsRemoveFolder(full.data()), 0);
}

TEST(FsDeleteFile, DeletesReadOnlyFilesAndLinksNotTheirTargets) {
  TempDir dir;
  WriteFile(dir / "ro", "x");
  // On POSIX systems, deleting needs write permission on the folder, not on the file, so mode 0444
  // is no obstacle.
  chmod((dir / "ro").c_str(), 0444);
  EXPECT_EQ(FsDeleteFile(Backslashed(dir / "ro").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "ro"));

  WriteFile(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(FsDeleteFile((dir / "link").c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
  EXPECT_NE(FsDeleteFile((dir / "missing").c_str()), 0);
}

// Collects the names a search returns, with "/" added to those flagged as folders, so one set
// comparison checks names and attributes together. Any non-zero result ends the loop: a search
// that fails at once and one that finds nothing both give an empty set.
std::set<std::string> Search(const std::string& pattern, unsigned mask) {
  std::set<std::string> names;
  FindRecord record;
  for (int r = FsFindFirst(pattern.c_str(), mask, &record); r == 0; r = FsFindNext(&record))
    names.insert(std::string(record.name) + ((record.attributes & FileAttrFolder) ? "/" : ""));
  return names;
}

TEST(FsFind, EveryNameByMaskAndAttributes) {
  TempDir dir;
  WriteFile(dir / "a.txt", "");
  WriteFile(dir / "b.TXT", "");
  WriteFile(dir / "noext", "");
  WriteFile(dir / ".hidden", "");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "linked");
  const std::string base = Backslashed(dir.path().string()) + "\\";

  using Names = std::set<std::string>;
  // "*.*" also matches names without a dot, such as noext. The link to a folder carries no folder
  // attribute and is listed like a file.
  EXPECT_EQ(Search(base + "*.*", 0x12),
            (Names{"./", "../", "a.txt", "b.TXT", "noext", ".hidden", "sub/", "linked"}));
  // Without the mask bits, the folders, the dot entries and the hidden file drop out, but the link
  // stays.
  EXPECT_EQ(Search(base + "*.*", 0), (Names{"a.txt", "b.TXT", "noext", "linked"}));
  // "*.*" is the one pattern: any other finds nothing, not even a name it would match.
  for (const char* other : {"*.txt", "?.txt", "noext", "*.zzz", "*", "*.*x"})
    EXPECT_EQ(Search(base + other, 0x12), Names{}) << other;

  // Search hides the result codes, so the two kinds of failing first call are checked directly.
  FindRecord record;
  EXPECT_EQ(FsFindFirst((base + "*.txt").c_str(), 0, &record), ENOENT);
  EXPECT_NE(FsFindFirst((base + "missing\\*.*").c_str(), 0x12, &record), 0);
}

TEST(FsFind, NestedSearchesEachContinueWhereTheyStood) {
  TempDir dir;
  for (const char* folder : {"x", "y"}) {
    std::filesystem::create_directory(dir / folder);
    for (const char* file : {"1", "2", "3"}) WriteFile(dir / (std::string(folder) + "/" + file), "");
  }
  std::set<std::string> seen;
  FindRecord outer;
  const std::string base = Backslashed(dir.path().string());
  // Each search has its own FindRecord. If the position were shared, the inner search would run
  // the outer one to its end and the files of the second folder would be missing from seen.
  for (int r = FsFindFirst((base + "\\*.*").c_str(), 0x10, &outer); r == 0; r = FsFindNext(&outer)) {
    std::string name = outer.name;
    // "." would search the same folder again and ".." its parent, whose files would end up in the
    // result.
    if (name == "." || name == "..") continue;
    FindRecord inner;
    for (int s = FsFindFirst((base + "\\" + name + "\\*.*").c_str(), 0, &inner); s == 0;
         s = FsFindNext(&inner))
      seen.insert(name + "/" + inner.name);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"x/1", "x/2", "x/3", "y/1", "y/2", "y/3"}));
  EXPECT_EQ(FsFindNext(&outer), 18);  // a finished search stays finished
}

TEST(FsSetFileTime, StampsTheLocalMsDosTime) {
  TempDir dir;
  int h = FsOpen((dir / "stamped").c_str(), 0x8302);
  ASSERT_GT(h, 0);
  // 2021-07-15 13:45:58 local time
  uint16_t date = static_cast<uint16_t>(((2021 - 1980) << 9) | (7 << 5) | 15);
  // Hours start at bit 11, minutes at bit 5, and the low five bits count seconds in twos: 58 is
  // stored as 29, and odd seconds cannot be expressed. In the date, years since 1980 start at bit
  // 9 and months at bit 5.
  uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (58 / 2));
  EXPECT_EQ(FsSetFileTime(h, date, time), 0);
  FsClose(h);
  struct stat st;
  ASSERT_EQ(stat((dir / "stamped").c_str(), &st), 0);
  struct tm local;
  localtime_r(&st.st_mtime, &local);
  // struct tm counts years from 1900 and months from 0, so 2021 is 121 and July is 6.
  EXPECT_EQ(local.tm_year, 121);
  EXPECT_EQ(local.tm_mon, 6);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 45);
  EXPECT_EQ(local.tm_sec, 58);
}

// Dates one after another, repeated and changing (the last conversion is kept): every file
// gets the local time of its own date and time, a date of 0 as mktime normalises it.
TEST(FsSetFileTime, EachFileGetsItsOwnDateWhateverCameBefore) {
  TempDir dir;
  auto dos = [](int year, int month, int day, int hour, int minute, int second) {
    return std::pair<uint16_t, uint16_t>{
        static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
        static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
  };
  // The sequence repeats a stamp, changes only its seconds, moves to another date and returns to
  // earlier values. A kept conversion that was reused without comparing both date and time would
  // give some file the wrong stamp.
  const std::pair<uint16_t, uint16_t> sequence[] = {
      {0, 0},
      dos(2001, 2, 3, 4, 5, 6),
      dos(2001, 2, 3, 4, 5, 6),
      dos(2001, 2, 3, 4, 5, 8),
      dos(2030, 12, 31, 23, 59, 58),
      dos(2001, 2, 3, 4, 5, 6),
      {0, 0},
  };
  int n = 0;
  for (auto [date, time] : sequence) {
    std::string path = dir / ("f" + std::to_string(n++));
    int h = FsOpen(path.c_str(), 0x8302);
    ASSERT_GT(h, 0);
    EXPECT_EQ(FsSetFileTime(h, date, time), 0);
    FsClose(h);
    struct tm local = {};
    // The expected time is worked out afresh from the packed bits. For a date of 0 this gives year
    // 80, month -1 and day 0, which mktime normalises to 30 November 1979.
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = ((date >> 5) & 15) - 1;
    local.tm_mday = date & 31;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 63;
    local.tm_sec = (time & 31) * 2;
    // A value of -1 makes mktime decide whether daylight saving time applied on that date.
    local.tm_isdst = -1;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mktime(&local)) << path << " " << date << " " << time;
  }
}

TEST(FsChangeFolder, EntersAFolderAndFailsOnAMissingOne) {
  TempDir dir;
  auto before = std::filesystem::current_path();
  std::filesystem::create_directory(dir / "here");
  EXPECT_EQ(FsChangeFolder(Backslashed(dir / "here").c_str()), 0);
  // The system reports the current folder with links resolved, so the expected path is made
  // canonical before comparing.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir / "here"));
  EXPECT_EQ(FsChangeFolder(Backslashed(dir / "absent").c_str()), -1);
  EXPECT_EQ(FileError, FileErrorNotFound);
  // The current folder belongs to the whole process, so it is restored for later tests that use
  // relative paths.
  std::filesystem::current_path(before);
}

}  // namespace
