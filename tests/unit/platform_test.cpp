// The platform layer's text helpers, memory seam and folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "test_support.h"

namespace {

// The returned count leaves out the terminator: 14 characters before the name, 9 for "setup.exe"
// and the full stop make 24.
TEST(Wsprintf, FormatsTheConversionsTheMessagesUse) {
  char out[128];
  EXPECT_EQ(plat::wsprintf(out, sizeof out, "Could not run %s.", "setup.exe"), 24);
  EXPECT_STREQ(out, "Could not run setup.exe.");
  plat::wsprintf(out, sizeof out, "Bad CRC %08lx (should be %08lx)", 0x1a2bUL, 0xFFFFFFFFUL);
  EXPECT_STREQ(out, "Bad CRC 00001a2b (should be ffffffff)");
  plat::wsprintf(out, sizeof out, "OVT%05u", 7u);
  EXPECT_STREQ(out, "OVT00007");
  // 4000000000 is above the largest 32-bit signed int, so %u must read it as unsigned;
  // 123456789012 needs more than 32 bits, so %lu must take a whole 64-bit long.
  plat::wsprintf(out, sizeof out, "%u|%d|%d|%lu", 4000000000u, -12, 0, 123456789012UL);
  EXPECT_STREQ(out, "4000000000|-12|0|123456789012");
  plat::wsprintf(out, sizeof out, "%s [%s] 100%%", "A", "");
  EXPECT_STREQ(out, "A [] 100%");
}

// The text and the count wsprintf gives for one format.
template <typename... Args>
std::pair<std::string, int> Format(const char* format, Args... args) {
  char out[64];
  // The case texts are far shorter than 64 bytes, so nothing is cut and the count covers the whole
  // text.
  const int length = plat::wsprintf(out, sizeof out, format, args...);
  return {out, length};
}

// A width includes the sign, and zero padding goes between sign and digits: -12 under %05d is
// "-0012", under %5d "  -12". A null string prints as nothing.
TEST(Wsprintf, PaddingSignsAndOddConversions) {
  const struct {
    std::pair<std::string, int> got;
    const char* expected;
  } cases[] = {
      {Format("[%5d]", -12), "[  -12]"},
      {Format("[%05d]", -12), "[-0012]"},
      {Format("[%x|%4x|%ld|%c]", 255u, 127u, -5L, 'x'), "[ff|  7f|-5|x]"},
      {Format("[%q|%%]"), "[%q|%]"},  // an unknown conversion is copied as it stands
      {Format("[%s]50%", static_cast<const char*>(nullptr)), "[]50"},  // a lone '%' ends it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.expected);
    // The count must agree with the text where characters are added or dropped: "[]50" counts 4,
    // without the lone '%'.
    EXPECT_EQ(c.got.second, int(std::strlen(c.expected))) << c.expected;
  }
}

TEST(Wsprintf, NeverWritesPastItsBuffer) {
  char out[12];
  // Only 8 of the 12 bytes are offered to wsprintf, so the last four keep their 'X' unless it
  // writes too far.
  std::memset(out, 'X', sizeof out);
  int n = plat::wsprintf(out, 8, "%s-%08lx", "abcdef", 0xABCDEFUL);
  // The whole text would be 15 characters. With a size of 8, seven fit before the terminator, and
  // the count is of what was written, not of what was wanted as with snprintf.
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(out, "abcdef-");
  EXPECT_EQ(out[8], 'X');
}

TEST(TextHelpers, CaseBlindCompareAndBoundedCopy) {
  EXPECT_EQ(plat::lstrcmpi("Setup.EXE", "setup.exe"), 0);
  EXPECT_LT(plat::lstrcmpi("abc", "abd"), 0);
  // Case is ignored over the shared "abc", then the longer text sorts after the shorter.
  EXPECT_GT(plat::lstrcmpi("abcd", "ABC"), 0);
  char small[5];
  // The size includes the terminator, so 5 bytes hold four characters.
  plat::lstrcpyn(small, "truncated", sizeof small);
  EXPECT_STREQ(small, "trun");
  char text[16] = "abc";
  plat::lstrcat(text, "def");
  EXPECT_STREQ(text, "abcdef");
  EXPECT_EQ(plat::lstrlen(text), 6u);
}

TEST(Memory, FailureSeamFailsExactlyTheNthAllocationOnceAndCountsIt) {
  plat::FailAllocationAfter(3);
  void* a = plat::LocalAlloc(plat::LMEM_ZEROINIT, 16);
  // Both allocators share one countdown: this GlobalAlloc is the second allocation, which makes
  // the next LocalAlloc the third.
  void* b = plat::GlobalAlloc(plat::GMEM_ZEROINIT, 16);
  EXPECT_EQ(plat::AllocationFaultsFired(), 0u);
  void* c = plat::LocalAlloc(plat::LMEM_ZEROINIT, 16);
  EXPECT_EQ(plat::AllocationFaultsFired(), 1u);
  // The seam fires once, so the fourth allocation succeeds and the count stays at 1.
  void* d = plat::LocalAlloc(plat::LMEM_ZEROINIT, 16);
  EXPECT_EQ(plat::AllocationFaultsFired(), 1u);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  plat::FailAllocationAfter(0);
  EXPECT_EQ(plat::AllocationFaultsFired(), 0u) << "arming the seam starts a new count";
  // The last of the 16 bytes shows that zeroing reaches the end of the block.
  EXPECT_EQ(static_cast<unsigned char*>(d)[15], 0);
  plat::LocalFree(a);
  // GlobalFree takes a handle, so the pointer is turned back into one first; LocalFree takes the
  // pointer itself.
  plat::GlobalFree(plat::GlobalHandle(b));
  plat::LocalFree(d);
}

TEST(Folders, TempFileNamesAreNewPrivateAndDistinct) {
  testing_support::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  char first[262], second[262];
  EXPECT_NE(plat::GetTempFileName(0, "OVSE", 0, first), 0u);
  // The arguments are the same as before, so the difference between the names must come from the
  // call itself.
  EXPECT_NE(plat::GetTempFileName(0, "OVSE", 0, second), 0u);
  unsetenv("TMPDIR");
  EXPECT_STRNE(first, second);
  struct stat st;
  // Finding the file shows that the call creates it, not just a name for it.
  ASSERT_EQ(stat(first, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // with the execute bit that a noexec mount refuses
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(first).rfind(dir.path().string() + "/OVSE", 0), 0u);
}

TEST(Folders, WindowsFolderIsAPrivateFolderOfTheUser) {
  testing_support::TempDir dir;
  const char* oldCache = getenv("XDG_CACHE_HOME");
  // Copied because setenv may invalidate the pointer getenv gave. The pointer is afterwards only
  // tested for null, to tell an unset variable from an empty one.
  std::string saved = oldCache ? oldCache : "";
  setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  char path[262];
  unsigned n = plat::GetWindowsDirectory(path, sizeof path);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  if (oldCache)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(n, std::strlen(path));
  EXPECT_EQ(std::string(path), dir / "ovse");
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Folders, ModuleFileNameIsThisProgram) {
  char path[262];
  ASSERT_GT(plat::GetModuleFileName(path, sizeof path), 0u);
  // /proc/self/exe is a link, so it is resolved before the comparison.
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical("/proc/self/exe"));
}

TEST(MessageBoxHeadless, OneLineOnStandardErrorAndTheDefaultAnswer) {
  // MB_DEFBUTTON2 moves the default to the second button: No instead of Yes, Cancel instead of OK.
  const struct {
    unsigned type;
    int answer;
  } cases[] = {
      {plat::MB_OK | plat::MB_ICONHAND, plat::IDOK},
      {plat::MB_OKCANCEL, plat::IDOK},
      {plat::MB_YESNO | plat::MB_ICONQUESTION, plat::IDYES},
      {plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2, plat::IDNO},
      {plat::MB_OKCANCEL | plat::MB_DEFBUTTON2, plat::IDCANCEL},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    int answer = plat::MessageBox(0, "line one\nline two", "Orvane Self-Extractor", c.type);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Orvane Self-Extractor: line one\nline two\n");
    EXPECT_EQ(answer, c.answer) << std::hex << c.type;
  }
}

}  // namespace

namespace {
TEST(Folders, WindowsFolderThatIsALinkIsRefused) {
  // Another user could plant a link where the private folder goes; it must not be taken.
  testing_support::TempDir dir, elsewhere;
  // The link leads to an existing folder, so a refusal comes from the link and not from a missing
  // target.
  std::filesystem::create_directory_symlink(elsewhere.path(), dir / "ovse");
  const char* oldCache = getenv("XDG_CACHE_HOME");
  std::string saved = oldCache ? oldCache : "";
  setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  char path[262];
  unsigned n = plat::GetWindowsDirectory(path, sizeof path);
  if (oldCache)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(n, 0u);
}
}  // namespace
