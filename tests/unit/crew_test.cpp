// The walk's crew: entries written by several members at once must give what one engine gives:
// the same files, modes and times, the entries started in archive order, the same counted
// bytes, and on failures the message the first failing entry in archive order gives alone.
// Run under ThreadSanitizer by the tsan preset (scripts/test).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/abort_frame.h"
#include "core/crc32.h"
#include "core/events.h"
#include "inflate_support.h"
#include "job/archive_walk.h"
#include "job/walk_crew.h"
#include "package/messages.h"
#include "package/startup.h"
#include "platform/fileio.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

using testing_support::ZipBuilder;
using testing_support::ZipEntrySpec;
namespace fs = std::filesystem;

// The lead's record and what its events saw. Only the lead reports: members never call them.
struct LeadRun : WalkState {
  std::vector<std::string> started;  // EntryPathAnsi at each entryStarted
  std::string failure;               // the failure's text, if any
  int pollsLeft = -1;                // the poll that answers "cancel" (-1: none does)
};

const JobEvents leadEvents = {
    [](Engine& engine, const char* text) {
      static_cast<LeadRun&>(engine).failure = text;
      Unwind(engine, 2);
    },
    ReportReadError,
    ReportWriteError,
    [](RunBytes) {},
    [] { return uint16_t{0}; },
    [](Engine& engine) {
      auto& run = static_cast<LeadRun&>(engine);
      run.started.push_back(run.EntryPathAnsi);
    },
    [](Engine& engine, const char* text, unsigned) {
      static_cast<LeadRun&>(engine).failure = std::string("asked: ") + text;
      return plat::IDCANCEL;
    },
    [](bool) {},
    [] {},
    [](const char*, unsigned, bool) {},
    [] {},
    [](unsigned) {},
};

// The lead whose pollForCancel answers "cancel" at its n-th call (the events take no engine).
std::atomic<LeadRun*> cancelling{nullptr};
const JobEvents cancellingEvents = [] {
  JobEvents events = leadEvents;
  events.pollForCancel = [] {
    LeadRun* run = cancelling.load();
    return uint16_t{run && run->pollsLeft >= 0 && run->pollsLeft-- == 0};
  };
  return events;
}();

struct Outcome {
  uint16_t result;
  std::string failure;
  std::vector<std::string> started;
  RunBytes bytesDone;
};

// Extracts `archive` (written at `path`) into `folder` with a crew of `threads` (1: alone).
Outcome Extract(const std::string& path, const std::string& archive, const std::string& folder, unsigned threads,
                const JobEvents& events = leadEvents, int cancelAtPoll = -1) {
  Crc32BuildTable();
  FixedTables();
  testing_support::WriteFile(path, archive);
  fs::create_directories(folder);
  auto lead = std::make_unique<LeadRun>();  // zero-filled, as the stub's static record
  LeadRun& w = *lead;
  w.events = &events;
  w.pollsLeft = cancelAtPoll;
  cancelling = &w;
  w.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers(w);
  w.packageHandle = FsOpen(path.c_str(), OpenReadOnly);
  EXPECT_GT(w.packageHandle, 0);
  w.packagePath = path.c_str();
  w.TargetFolder = folder.c_str();
  w.freshFolder = true;
  Crew crew{};
  unsigned started = StartWalkCrew(w, crew, threads);
  EXPECT_EQ(started, threads > 1 ? threads : 0u);
  Outcome out;
  out.result = ExtractArchive(w, 0, static_cast<uint32_t>(archive.size() - 22));
  if (w.crew) {
    // Nothing is busy once the walk has returned, and nothing is left open.
    for (unsigned i = 0; i < crew.size; ++i) {
      EXPECT_EQ(crew.members[i]->crewState, CrewIdle);
      EXPECT_EQ(crew.members[i]->outputHandle, 0);
    }
  }
  out.bytesDone = w.dataPath.bytesDone + crew.bytesDone;
  EndWalkCrew(w);
  cancelling = nullptr;
  EXPECT_EQ(w.crew, nullptr);
  EXPECT_EQ(w.outputHandle, 0);
  out.failure = w.failure;
  out.started = w.started;
  FsClose(w.packageHandle);
  plat::LocalFree(w.SlidingWindow);
  plat::LocalFree(w.InputBuffer);
  plat::LocalFree(w.OutputBuffer);
  return out;
}

std::string Data(size_t size, uint32_t seed, inflate_support::Kind kind = inflate_support::Kind::Text) {
  auto bytes = inflate_support::MakeData(kind, size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// Sixty entries of every size from empty to several windows, stored and deflated, several in
// one new folder, executable and read-only modes, different times, and one name twice (the
// later replaces the earlier, whole).
std::vector<ZipEntrySpec> Corpus() {
  std::vector<ZipEntrySpec> entries;
  for (uint32_t i = 0; i < 60; ++i) {
    ZipEntrySpec e;
    e.name = "d" + std::to_string(i % 7) + "/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat";
    size_t size = i % 10 == 0 ? 0 : (i * 7919u) % 300000;
    e.content = Data(size, i, i % 4 == 0 ? inflate_support::Kind::Random : inflate_support::Kind::Text);
    e.method = i % 5 == 0 ? 0 : 8;
    e.time = static_cast<uint16_t>(0x6B5A + i);
    e.date = static_cast<uint16_t>(0x5A94 - i);
    e.unixMode = i % 3 == 0 ? 0100755 : i % 3 == 1 ? 0100444 : 0;
    entries.push_back(e);
  }
  entries.push_back({.name = "d1/sub1/f1.dat", .content = Data(123457, 99), .method = 8});
  return entries;
}

struct FileState {
  std::string content;
  unsigned mode;
  int64_t mtime;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> Tree(const std::string& folder) {
  std::map<std::string, FileState> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
    std::string name = fs::relative(entry.path(), folder).string();
    // A folder's time is when it was made: only a file's comes from the archive.
    bool file = entry.is_regular_file();
    tree[name] = {file ? testing_support::ReadFile(entry.path()) : std::string(), static_cast<unsigned>(st.st_mode),
                  file ? static_cast<int64_t>(st.st_mtime) : 0};
  }
  return tree;
}

TEST(Crew, WritesTheTreeOneEngineWrites) {
  testing_support::TempDir dir;
  std::string archive = ZipBuilder::Archive(Corpus());
  Outcome alone = Extract(dir / "one.zip", archive, dir / "one", 1);
  ASSERT_EQ(alone.result, 0) << alone.failure;
  auto expected = Tree(dir / "one");
  ASSERT_EQ(expected.at("d1/sub1/f1.dat").content, Data(123457, 99)) << "the later entry of a name wins";
  for (unsigned threads : {2u, 8u, CrewMost}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = dir / ("crew" + std::to_string(threads));
    Outcome crew = Extract(dir / "crew.zip", archive, folder, threads);
    EXPECT_EQ(crew.result, 0) << crew.failure;
    EXPECT_EQ(crew.failure, "");
    EXPECT_EQ(crew.started.size(), alone.started.size());
    for (size_t i = 0; i < crew.started.size() && i < alone.started.size(); ++i)
      EXPECT_EQ(fs::path(crew.started[i]).lexically_relative(folder), fs::path(alone.started[i]).lexically_relative(dir / "one"))
          << "entries start in archive order";
    EXPECT_EQ(crew.bytesDone, alone.bytesDone) << "the crew's bytes are counted as one engine counts them";
    auto tree = Tree(folder);
    EXPECT_EQ(tree.size(), expected.size());
    for (const auto& [name, state] : expected) {
      auto found = tree.find(name);
      ASSERT_NE(found, tree.end()) << name;
      EXPECT_TRUE(found->second.content == state.content) << name;
      EXPECT_EQ(found->second.mode, state.mode) << name;
      EXPECT_EQ(found->second.mtime, state.mtime) << name;
    }
  }
}

// A damaged entry (its CRC-32 told wrong), large enough that members are busy with the entries
// around it when it fails.
ZipEntrySpec Damaged(ZipEntrySpec e) {
  e.overrideCrc = true;
  e.crc = 0x12345678;
  return e;
}

// A message with the extraction folder's path written as "FOLDER".
std::string InFolder(std::string text, const std::string& folder) {
  for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "FOLDER");
  return text;
}

TEST(Crew, TellsTheFirstFailingEntryInArchiveOrder) {
  struct Case {
    const char* what;
    std::vector<unsigned> damaged;  // entries with a wrong CRC-32
    int unsupportedAt;              // an entry of method 99, which the lead refuses (-1: none)
  };
  const Case cases[] = {
      {"early", {1}, -1},
      {"late", {38}, -1},
      {"two in two members at once, the later first to fail", {20, 21}, -1},
      {"a member's failure in front of the lead's own", {10}, 12},
      {"the lead's own in front of a member's", {14}, 12},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipEntrySpec> entries;
    for (uint32_t i = 0; i < 40; ++i) {
      // The second of two neighbours is small: it fails while the first is still being written.
      size_t size = c.damaged.size() == 2 && i == c.damaged[1] ? 3000 : 200000 + i * 1000;
      ZipEntrySpec e{.name = "f" + std::to_string(i), .content = Data(size, i), .method = 8};
      if (static_cast<int>(i) == c.unsupportedAt) e.method = 99;
      for (unsigned d : c.damaged)
        if (d == i) e = Damaged(e);
      entries.push_back(e);
    }
    std::string archive = ZipBuilder::Archive(entries);
    Outcome alone = Extract(dir / "one.zip", archive, dir / "one", 1);
    ASSERT_EQ(alone.result, 2);
    ASSERT_NE(alone.failure, "");
    for (int round = 0; round < 3; ++round) {
      std::string folder = dir / ("crew" + std::to_string(round));
      fs::remove_all(folder);
      Outcome crew = Extract(dir / "crew.zip", archive, folder, 8);
      EXPECT_EQ(crew.result, 2);
      EXPECT_EQ(InFolder(crew.failure, folder), InFolder(alone.failure, dir / "one"));
      // Every entry in front of the failing one is whole.
      unsigned first = c.damaged[0];
      if (c.unsupportedAt >= 0 && static_cast<unsigned>(c.unsupportedAt) < first) first = c.unsupportedAt;
      for (unsigned i = 0; i < first; ++i)
        EXPECT_EQ(testing_support::ReadFile(folder + "/f" + std::to_string(i)), entries[i].content) << i;
    }
  }
}

TEST(Crew, ACancelStopsEveryMember) {
  testing_support::TempDir dir;
  std::vector<ZipEntrySpec> entries;
  for (uint32_t i = 0; i < 64; ++i)
    entries.push_back({.name = "f" + std::to_string(i), .content = Data(400000, i), .method = 8});
  std::string archive = ZipBuilder::Archive(entries);
  Outcome crew = Extract(dir / "crew.zip", archive, dir / "crew", 8, cancellingEvents, 5);
  EXPECT_EQ(crew.result, 2);
  EXPECT_EQ(crew.failure, "") << "a cancel tells nothing";
  // The walk stopped handing out at the cancel: far from every entry was started.
  EXPECT_LT(crew.started.size(), 20u);
}

}  // namespace

namespace {

TEST(Crew, ClearsAFolderOnItsMembers) {
  testing_support::TempDir dir;
  std::string archive = ZipBuilder::Archive({{.name = "a", .content = "a", .method = 0}});
  std::string folder = dir / "tree";
  // Folders and files at the top, nested folders, hidden names, and a link that must go
  // itself, never what it names.
  for (int i = 0; i < 20; ++i) {
    fs::create_directories(folder + "/d" + std::to_string(i) + "/.hidden/deeper");
    testing_support::WriteFile(folder + "/d" + std::to_string(i) + "/.hidden/deeper/f", "x");
    testing_support::WriteFile(folder + "/d" + std::to_string(i) + "/g", "y");
    testing_support::WriteFile(folder + "/top" + std::to_string(i), "z");
  }
  testing_support::WriteFile(dir / "outside", "kept");
  fs::create_symlink(dir / "outside", folder + "/link");
  fs::create_directory_symlink(fs::path(dir / "outside").parent_path(), folder + "/folder-link");

  Crc32BuildTable();
  FixedTables();
  std::string path = dir / "pkg.zip";
  testing_support::WriteFile(path, archive);
  auto lead = std::make_unique<LeadRun>();
  lead->events = &leadEvents;
  lead->packageHandle = FsOpen(path.c_str(), OpenReadOnly);
  Crew crew{};
  ASSERT_EQ(StartWalkCrew(*lead, crew, 4), 4u);
  ClearFolderOnCrew(*lead, folder.c_str());
  for (unsigned i = 0; i < crew.size; ++i) EXPECT_EQ(crew.members[i]->crewState, CrewIdle);
  EndWalkCrew(*lead);
  FsClose(lead->packageHandle);

  EXPECT_TRUE(fs::is_directory(folder)) << "the folder itself is the caller's to remove";
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(testing_support::ReadFile(dir / "outside"), "kept");
  EXPECT_TRUE(fs::exists(dir / "pkg.zip")) << "a link to a folder is deleted, not followed";
}

}  // namespace

namespace {

// A write that fails in a member (a full disk, at one of the many writes of the entries, which
// member makes it is the threads' choice) is told for that entry, with every entry in front of
// it whole: it is the first failure in archive order, the only one.
TEST(Crew, AWriteThatFailsInAMemberIsToldForItsEntry) {
  testing_support::TempDir dir;
  std::vector<ZipEntrySpec> entries;
  for (uint32_t i = 0; i < 30; ++i)
    entries.push_back({.name = "f" + std::to_string(i), .content = Data(100000 + i * 1000, i), .method = 8});
  std::string archive = ZipBuilder::Archive(entries);
  char format[FormatBufferBytes];
  plat::wsprintf(format, sizeof format, MessageText(MsgWriteError), "NAME");
  std::string before = std::string(format).substr(0, std::string(format).find("NAME"));
  for (unsigned n : {1u, 7u, 30u, 61u, 95u}) {
    SCOPED_TRACE("write " + std::to_string(n));
    std::string folder = dir / ("crew" + std::to_string(n));
    FailFileCallAfter(n, FileErrorNoSpace, FileCallWrite);
    Outcome crew = Extract(dir / "crew.zip", archive, folder, 8);
    EXPECT_EQ(FileFaultsFired(), 1u);
    FailFileCallAfter(0, 0);
    EXPECT_EQ(crew.result, 2);
    ASSERT_EQ(crew.failure.rfind(before, 0), 0u) << crew.failure;
    unsigned failed = static_cast<unsigned>(std::stoul(crew.failure.substr(crew.failure.rfind("/f") + 2)));
    for (unsigned i = 0; i < failed; ++i)
      EXPECT_EQ(testing_support::ReadFile(folder + "/f" + std::to_string(i)), entries[i].content) << i;
  }
}

}  // namespace
