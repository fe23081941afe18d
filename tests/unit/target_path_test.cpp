// Target paths: composing them under the target folder, refusing "..", the length bound,
// the last component, parent folders, output files and the in-use question.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "job/target_path.h"
#include "package/messages.h"
#include "walk_harness.h"
#include "zip_builder.h"

namespace {

using testing_support::ExtractionHarness;
using testing_support::RunUnderAbortFrame;
using testing_support::MessageBoxLine;

// Checks the steps that turn an entry's name into a file on disk, mostly one call at a time. Input
// reaches them through the globals TargetFolder and walk, which outlive a test, so values are set
// just before a call. A step that can end the extraction runs inside RunUnderAbortFrame, which
// gives 0 when the step returned; here a fatal message comes with 2 and a cancelled question with
// 1. Message text is read from captured standard error and compared with MessageBoxLine. The
// in-use tests need a second process holding a file, which MappingProcess supplies, and they
// script the answer before the box can appear.
struct ComposeCase {
  const char* folder;
  const char* name;
  TargetPathResult result;
  const char* path;  // when made
};

// A ".." is refused wherever it stands as a whole component, even where the result would stay
// under the folder, as in "a/b/c/../d". Dots that are only part of a name ("...", "..a", "a..")
// pass, and so does a single ".".
TEST(ComposeTargetPath, JoinsFolderAndNameWithThePlatformsSeparator) {
  // '\\' and '/' read alike; every separator written, in the folder's part too, is '/', so
  // that a path in a message reads as the system writes it.
  const ComposeCase cases[] = {
      {"C:\\TEMP\\OVT00001", "sub/readme.txt", TargetPathMade, "C:/TEMP/OVT00001/sub/readme.txt"},
      {"C:\\", "readme.txt", TargetPathMade, "C:/readme.txt"},
      {"/tmp/x/", "a", TargetPathMade, "/tmp/x/a"},
      {"/tmp/x", "a/b\\c", TargetPathMade, "/tmp/x/a/b/c"},
      {"\\tmp\\x", "a", TargetPathMade, "/tmp/x/a"},
      {"T", "/lead", TargetPathMade, "T/lead"},
      {"T", "\\lead", TargetPathMade, "T/lead"},
      {"T", "//two", TargetPathMade, "T//two"},  // only one separator is dropped
      {"T", "C:\\drive", TargetPathMade, "T/C:/drive"},
      {"T", "...", TargetPathMade, "T/..."},
      {"T", "..a/a..", TargetPathMade, "T/..a/a.."},
      {"T", "./x", TargetPathMade, "T/./x"},
      {"T", "..", TargetPathRefused, nullptr},
      {"T", "../x.txt", TargetPathRefused, nullptr},
      {"T", "a/../../x.txt", TargetPathRefused, nullptr},
      {"T", "a/..", TargetPathRefused, nullptr},
      {"T", "a\\..\\x", TargetPathRefused, nullptr},
      {"T", "/../x", TargetPathRefused, nullptr},
      {"T", "..\\", TargetPathRefused, nullptr},
      {"T", "a/b/c/../d", TargetPathRefused, nullptr},
  };
  for (const ComposeCase& c : cases) {
    std::strcpy(TargetFolder, c.folder);
    char out[PathBufferBytes];
    EXPECT_EQ(ComposeTargetPath(TargetFolder, c.name, out), c.result) << c.folder << " + " << c.name;
    // A refused name has no path to compare: what the call leaves in out is not part of the
    // contract checked here.
    if (c.path) {
      EXPECT_STREQ(out, c.path) << c.folder << " + " << c.name;
    }
  }
}

// The bound is on the joined length: 100 for the folder, 1 for the separator and 160 for the name
// make 261 characters, which still fit. One more, 262, is flagged.
TEST(ComposeTargetPath, PathsBeyondTheBufferAreCutAndFlagged) {
  std::string folder(100, 'f');
  std::strcpy(TargetFolder, folder.c_str());
  struct {
    size_t nameLength;
    TargetPathResult result;
  } cases[] = {{160, TargetPathMade}, {161, TargetPathTooLong}, {400, TargetPathTooLong}};
  for (auto c : cases) {
    std::string name(c.nameLength, 'n');
    // Eight spare bytes behind the size the function may use, filled with '#', so that a write one
    // past the end shows up as a changed byte instead of silently hitting the stack.
    char out[PathBufferBytes + 8];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(ComposeTargetPath(TargetFolder, name.c_str(), out), c.result) << c.nameLength;
    // Also right for the length that fits, because substr then returns the whole string. The cut
    // path is still a terminated string, which the fatal message relies on.
    std::string expected = (folder + "/" + name).substr(0, PathChars);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(out[PathBufferBytes], '#') << "written past the buffer";
  }
  // A folder that fills the buffer leaves no room even for the separator.
  std::string full(PathChars, 'f');
  std::strcpy(TargetFolder, full.c_str());
  char out[PathBufferBytes];
  // Too long even for a one-letter name; the buffer then holds just the folder, without a
  // separator.
  EXPECT_EQ(ComposeTargetPath(TargetFolder, "x", out), TargetPathTooLong);
  EXPECT_EQ(std::string(out), full);
}

// The joined path would be 200 + 1 + 100 = 301 characters, well over the bound. BuildTargetPath
// takes the name from walk.EntryPath and, unlike ComposeTargetPath, does not return a result for
// this: it leaves through the abort frame.
TEST(BuildTargetPath, TooLongEndsTheExtractionWithMessage29NamingTheCutPath) {
  testing_support::PrepareEngine();
  std::string folder(200, 'f');
  std::strcpy(TargetFolder, folder.c_str());
  std::strcpy(walk.EntryPath, std::string(100, 'n').c_str());
  testing::internal::CaptureStderr();
  int code = RunUnderAbortFrame(walk, [] { BuildTargetPath(walk); });
  std::string err = testing::internal::GetCapturedStderr();
  // run is shared by the whole test program, so the exit status goes back to its starting value
  // before another test looks at it.
  run.exitStatus = 0;
  std::string cut = (folder + "/" + std::string(100, 'n')).substr(0, PathChars);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, MessageBoxLine("Can't create output file: " + cut));
}

// A separator in the very first position does not split: "\\name" comes back whole and "\\" is its
// own component. Further along it does, so "dir\\" ends in an empty component.
TEST(LastPathComponent, FindsTheFileName) {
  const struct {
    const char* path;
    const char* component;
  } cases[] = {
      {"\\name", "\\name"}, {"/name", "/name"}, {"dir\\", ""},     {"ab/", ""},
      {"name", "name"},     {"", ""},           {"a\\b\\c.txt", "c.txt"},
      {"a/b", "b"},         {"\\", "\\"},       {"C:\\x\\y", "y"},
  };
  for (auto c : cases) EXPECT_STREQ(LastPathComponent(c.path), c.component) << c.path;
}

// The last component is taken as the file's name and left alone: for a/b/c.txt the folders a and
// a/b appear, but no c.txt.
TEST(CreateParentFolders, MakesEveryMissingFolderAndStopsAtTheFileName) {
  testing_support::PrepareEngine();
  testing_support::TempDir dir;
  std::strcpy(TargetFolder, dir.path().c_str());
  std::string path = dir / "a/b/c.txt";
  std::strcpy(walk.EntryPath, path.c_str());
  ASSERT_EQ(RunUnderAbortFrame(walk, [] { CreateParentFolders(walk); }), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/c.txt"));
  // The same again finds everything in place.
  std::strcpy(walk.EntryPath, (dir / "a/b/d.txt").c_str());
  EXPECT_EQ(RunUnderAbortFrame(walk, [] { CreateParentFolders(walk); }), 0);
}

// An entry in the same folder as the last one finds its way made: nothing is tested again
// until the folder changes or an extraction starts anew.
TEST(CreateParentFolders, TheLastEntrysFolderIsNotTestedAgainUntilTheNextExtraction) {
  testing_support::PrepareEngine();
  testing_support::TempDir dir;
  std::strcpy(TargetFolder, dir.path().c_str());
  auto make = [](const std::string& entry) {
    std::strcpy(walk.EntryPath, entry.c_str());
    return RunUnderAbortFrame(walk, [] { CreateParentFolders(walk); });
  };
  // The remembered folder lives in walk, so one left by an earlier test has to be dropped before
  // the first call.
  ForgetMadeFolders(walk);
  ASSERT_EQ(make(dir / "a/b/c.txt"), 0);
  // remove takes away only an empty folder, which a/b is, since CreateParentFolders never makes
  // the file itself.
  std::filesystem::remove(dir / "a/b");  // behind the extraction's back
  // Returns 0 although a/b is gone: its folder equals the remembered one, so the disk is not
  // looked at.
  ASSERT_EQ(make(dir / "a/b/d.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b")) << "a/b was known, not tested";
  // a/b/c differs from the remembered a/b, so the whole way is walked again and the missing a/b is
  // made along with c.
  ASSERT_EQ(make(dir / "a/b/c/e.txt"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c")) << "another folder: its way is tested";
  std::filesystem::remove_all(dir / "a/b");
  // Moves the memory from a/b/c to a. The next entry, in a/b, then counts as a change of folder
  // and a/b is made again.
  ASSERT_EQ(make(dir / "a/f.txt"), 0);
  ASSERT_EQ(make(dir / "a/b/g.txt"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  std::filesystem::remove(dir / "a/b");
  // Without this the call below would behave like the one for d.txt above and leave a/b missing.
  ForgetMadeFolders(walk);
  ASSERT_EQ(make(dir / "a/b/h.txt"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b")) << "a new extraction tests again";
}

TEST(CreateParentFolders, AFileOrALinkInTheWayEndsWithCannotCreateFolder) {
  // Whatever stands where a folder is needed is named: a file, or a link, even one to a
  // real folder (nothing is ever written through a link).
  testing_support::PrepareEngine();
  testing_support::TempDir dir, elsewhere;
  std::strcpy(TargetFolder, dir.path().c_str());
  testing_support::WriteFile(dir / "a", "a file, not a folder");
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "link").c_str()), 0);
  for (std::string way : {"a", "link"}) {
    std::strcpy(walk.EntryPath, (dir / (way + "/b/c.txt")).c_str());
    testing::internal::CaptureStderr();
    int code = RunUnderAbortFrame(walk, [] { CreateParentFolders(walk); });
    std::string err = testing::internal::GetCapturedStderr();
    run.exitStatus = 0;
    EXPECT_EQ(code, 2) << way;
    // The message names the component that blocks the way, not the deeper folder a/b that was
    // wanted.
    EXPECT_EQ(err, MessageBoxLine("Could not create \"" + (dir / way) + "\" - aborting unzip operation"));
  }
  // Had the link been followed, a folder b would now stand in elsewhere.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(CreateParentFolders, TheWayToTargetFolderIsNotTested) {
  // TargetFolder may lie behind a link of the person's own (a folder named on the command
  // line, $TMPDIR): only the folders below it must be real ones.
  testing_support::PrepareEngine();
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "via-link").c_str()), 0);
  std::string folder = dir / "via-link";
  std::strcpy(TargetFolder, folder.c_str());
  std::strcpy(walk.EntryPath, (folder + "/sub/c.txt").c_str());
  EXPECT_EQ(RunUnderAbortFrame(walk, [] { CreateParentFolders(walk); }), 0);
  // sub was made through the link, so it shows up in the real folder: the link check starts after
  // the TargetFolder prefix of the path.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "real/sub"));
}

// Each control byte, 0x7f included, becomes four characters, a backslash, an x and two hex digits.
// A space, a tilde and bytes from 0x80 up stay as they are.
TEST(ShownName, ControlCharactersAreEscapedAndALongNameIsCutAtAWholeCharacter) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\t\n\r", "\\x09\\x0a\\x0d"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {" ~", " ~"},
      {"caf\xc3\xa9 \xe2\x96\x91", "caf\xc3\xa9 \xe2\x96\x91"},  // UTF-8 stays as it is
      {std::string(PathChars, '\x1b'), [] {
         std::string s;
         for (unsigned i = 0; i < PathChars; ++i) s += "\\x1b";
         return s;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownName(walk, c.name.c_str()), c.shown) << c.shown;
  // Longer than any path: cut before the escape that would not fit, never past the buffer.
  std::string many(2 * ShownNameBytes, '\x1b');
  std::string shown = ShownName(walk, many.c_str());
  // Strictly smaller, as the terminating zero needs a byte too. The lower bound keeps the cut from
  // throwing away more than the escape that did not fit.
  EXPECT_LT(shown.size(), ShownNameBytes);
  EXPECT_GE(shown.size(), ShownNameBytes - 8);
  // The input is nothing but escapes of four characters, so a remainder would mean that one was
  // cut in half.
  EXPECT_EQ(shown.size() % 4, 0u);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\\x1b");
}

TEST(FormatUnzippingText, ShowsTheFileNameEscapedInFull) {
  testing_support::PrepareEngine();
  // The longest file name Linux takes, every byte a control character: the text holds it.
  const std::string cases[] = {"dir/plain.txt", "dir/bell\x07.txt", "d/" + std::string(255, '\x1b')};
  for (const std::string& path : cases) {
    std::strcpy(walk.EntryPathAnsi, path.c_str());
    // The longest case needs 10 characters for "Unzipping ", 255 * 4 = 1020 for the escaped name
    // and 1 for the terminating zero: 1031 bytes.
    char text[UnzippingTextBytes];
    FormatUnzippingText(walk, text);
    // Searching for the first '/' is enough, since each case has exactly one.
    std::string name = path.substr(path.find('/') + 1);
    EXPECT_EQ(std::string(text), std::string("Unzipping ") + ShownName(walk, name.c_str()));
    EXPECT_EQ(std::string(text).find_first_of("\x07\x1b"), std::string::npos);
  }
  walk.EntryPathAnsi[0] = 0;
}

// File names come from the archive, so a raw escape sequence in one could drive the terminal that
// shows the message. Both fatal messages, for a folder and for an output file, must go through the
// escaping.
TEST(FatalMessages, NameTheirPathWithControlCharactersEscaped) {
  testing_support::PrepareEngine();
  testing_support::TempDir dir;
  std::strcpy(TargetFolder, dir.path().c_str());
  testing_support::WriteFile(dir / "file\x1b[2J", "a file where a folder is needed");
  const struct {
    std::string entryPath;
    // A plain function pointer suffices because the steps capture nothing: they reach walk as a
    // global.
    void (*step)();
    std::string message;
  } cases[] = {
      {dir / "file\x1b[2J/sub/x.txt", [] { CreateParentFolders(walk); },
       "Could not create \"" + (dir / "file\\x1b[2J") + "\" - aborting unzip operation"},
      {dir / "missing\x07/x.txt", [] { CreateOutputFile(walk); },
       "Can't create output file: " + (dir / "missing\\x07/x.txt")},
  };
  for (const auto& c : cases) {
    std::strcpy(walk.EntryPath, c.entryPath.c_str());
    testing::internal::CaptureStderr();
    int code = RunUnderAbortFrame(walk, c.step);
    std::string err = testing::internal::GetCapturedStderr();
    run.exitStatus = 0;
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, MessageBoxLine(c.message));
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find('\x07'), std::string::npos);
  }
  walk.outputHandle = 0;
}

TEST(CreateOutputFile, UnopenableTargetsEndWithCannotCreateFile) {
  testing_support::PrepareEngine();
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  testing_support::WriteFile(dir / "readonly", "keep");
  chmod((dir / "readonly").c_str(), 0444);
  // Two ways for the open to fail that hold for root as well: the target is a folder, or its
  // parent does not exist.
  std::string targets[] = {dir / "folder", dir / "missing/file"};
  for (const std::string& t : targets) {
    std::strcpy(walk.EntryPath, t.c_str());
    testing::internal::CaptureStderr();
    int code = RunUnderAbortFrame(walk, [] { CreateOutputFile(walk); });
    std::string err = testing::internal::GetCapturedStderr();
    run.exitStatus = 0;
    EXPECT_EQ(code, 2) << t;
    // 0 stands for no open output file, so a failed creation must not leave another value behind.
    EXPECT_EQ(walk.outputHandle, 0) << t;
    EXPECT_EQ(err, MessageBoxLine("Can't create output file: " + t));
  }
  if (geteuid() != 0) {  // root writes read-only files anyway
    std::strcpy(walk.EntryPath, (dir / "readonly").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunUnderAbortFrame(walk, [] { CreateOutputFile(walk); }), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              MessageBoxLine("Can't create output file: " + (dir / "readonly")));
    run.exitStatus = 0;
    // The refused open must not have emptied the file either.
    EXPECT_EQ(testing_support::ReadFile(dir / "readonly"), "keep");
  }
}

// A child process that maps a file, as a running program maps its modules; killed at the end.
class MappingProcess {
 public:
  // Returns only once the child has reported over the pipe whether its mapping stands, so a test
  // can ask about the file at once without a race.
  explicit MappingProcess(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_RDONLY);
      // One byte is enough to make the file appear among the child's mappings. A failed open is
      // reported as 'n', like a failed mapping.
      void* map = fd >= 0 ? mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
      char ok = map != MAP_FAILED ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      // The child stays here, holding the mapping, and never runs on into the test code it was
      // forked from.
      for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies before writing makes the
    // read below return at once with nothing, and ok keeps its 'n'.
    close(ready[1]);
    char ok = 'n';
    (void)!read(ready[0], &ok, 1);
    close(ready[0]);
    mapped_ = ok == 'y';
  }
  ~MappingProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool mapped() const { return mapped_; }

 private:
  pid_t pid_;
  bool mapped_ = false;
};

// For a file in use, OK makes the call return true, so the caller passes the entry over, while
// Cancel never returns but leaves through the abort frame with 1. For a file not in use, or a
// missing one, it returns false without asking.
TEST(IsInUseBySystem, AMappedFileAsksOkPassesOverCancelUnwindsWithOne) {
  testing_support::PrepareEngine();
  testing_support::TempDir dir;
  std::string module = dir / "module.so";
  std::string other = dir / "other.so";
  testing_support::WriteFile(module, "pretend code");
  testing_support::WriteFile(other, "not mapped");
  MappingProcess child(module);
  ASSERT_TRUE(child.mapped());

  // The path reaches the service with '\' separators, as paths made elsewhere may have them.
  std::string walkForm = module;
  for (char& c : walkForm) if (c == '/') c = '\\';

  const struct {
    std::string path;
    int answer;
    int code;     // of the abort frame
    bool result;  // of IsInUseBySystem, when it returned
    bool asked;
  } cases[] = {
      {walkForm, plat::IDOK, 0, true, true},
      {walkForm, plat::IDCANCEL, 1, false, true},
      {other, plat::IDCANCEL, 0, false, false},
      {dir / "missing.so", plat::IDCANCEL, 0, false, false},
  };
  for (const auto& c : cases) {
    // The cases where no question is due still script Cancel: a box shown by mistake would turn
    // the expected code 0 into 1.
    plat::ScriptMessageBoxAnswers(&c.answer, 1);
    // On Cancel the assignment in the lambda is never reached, so this starting value is what the
    // comparison sees.
    bool result = false;
    testing::internal::CaptureStderr();
    int code = RunUnderAbortFrame(walk, [&] { result = IsInUseBySystem(walk, c.path.c_str()); });
    std::string err = testing::internal::GetCapturedStderr();
    plat::ScriptMessageBoxAnswers(nullptr, 0);
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
    // The path appears as it was passed in, backslashes included.
    EXPECT_EQ(err, c.asked ? MessageBoxLine("File " + c.path + " is in use by the system.  Skipping ...")
                           : "")
        << c.path;
  }
}

// BeginModuleSnapshot only arms the snapshot; the first query takes it. So early must be asked
// about before the second process starts, or late would be in the snapshot too.
TEST(GetModuleHandleByPath, ASnapshotAnswersUntilItIsEnded) {
  testing_support::TempDir dir;
  std::string early = dir / "early.so", late = dir / "late.so";
  testing_support::WriteFile(early, "mapped before the snapshot");
  testing_support::WriteFile(late, "mapped after it");
  MappingProcess first(early);
  ASSERT_TRUE(first.mapped());
  plat::BeginModuleSnapshot();
  EXPECT_NE(plat::GetModuleHandleByPath(early.c_str()), 0u);  // takes the snapshot
  MappingProcess second(late);
  ASSERT_TRUE(second.mapped());
  EXPECT_EQ(plat::GetModuleHandleByPath(late.c_str()), 0u);  // not in the snapshot
  plat::EndModuleSnapshot();
  // The second process has been mapping late all along, so the 0 above came from the snapshot and
  // this answer from a fresh look.
  EXPECT_NE(plat::GetModuleHandleByPath(late.c_str()), 0u);
  EXPECT_EQ(plat::GetModuleHandleByPath((dir / "missing.so").c_str()), 0u);
}

TEST(IsInUseBySystem, TheWalkPassesTheEntryOverOnOkAndStopsOnCancel) {
  using testing_support::ZipEntrySpec;
  ExtractionHarness h;
  testing_support::WriteFile(h / "lib.so", "loaded");
  MappingProcess child(h / "lib.so");
  ASSERT_TRUE(child.mapped());
  // The entry that is passed over carries a data descriptor, so reaching next.txt shows that the
  // walk got past both the data and the descriptor of an entry it did not write.
  ZipEntrySpec loaded{.name = "lib.so", .content = "replacement", .writeDescriptor = true};
  loaded.flags = DataDescriptorFlag;
  ZipEntrySpec next{.name = "next.txt", .content = "after", .method = 8};
  std::string archive = testing_support::ZipBuilder::Archive({loaded, next});

  int ok = plat::IDOK;
  plat::ScriptMessageBoxAnswers(&ok, 1);
  auto outcome = h.Extract(archive);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_NE(outcome.messages.find("is in use by the system"), std::string::npos);
  EXPECT_EQ(testing_support::ReadFile(h / "lib.so"), "loaded");
  EXPECT_EQ(testing_support::ReadFile(h / "next.txt"), "after");

  // Otherwise the file from the first extraction would still be there and the last check could not
  // tell whether the walk had stopped.
  std::filesystem::remove(h / "next.txt");
  int cancel = plat::IDCANCEL;
  plat::ScriptMessageBoxAnswers(&cancel, 1);
  outcome = h.Extract(archive);
  plat::ScriptMessageBoxAnswers(nullptr, 0);
  // Cancel ends the whole walk, not just this entry: code 1, and next.txt is never reached.
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(testing_support::ReadFile(h / "lib.so"), "loaded");
  EXPECT_FALSE(std::filesystem::exists(h / "next.txt"));
}

}  // namespace
