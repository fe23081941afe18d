// Two engines in one process: two walk records, each with its own blocks, folder and events,
// extract two different archives on two threads at once, handing the turn to each other at
// every output block, so that each one's extraction runs while the other's is half done. What
// each wrote must be its own archive, byte for byte, and each record's counters and CRC
// register its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/abort_frame.h"
#include "core/crc32.h"
#include "core/events.h"
#include "inflate_support.h"
#include "job/archive_walk.h"
#include "package/startup.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

using testing_support::Crc32Of;
using testing_support::ZipBuilder;
using testing_support::ZipEntrySpec;

// Hands the turn from one engine to the other at each output block, until one has ended.
class Baton {
 public:
  // Called by engine `id` between two of its output blocks: gives the turn away and waits for
  // it to come back (or for the other engine to end).
  void Pass(int id) {
    std::unique_lock<std::mutex> lock(mutex_);
    order_.push_back(id);
    if (ended_[1 - id]) return;
    turn_ = 1 - id;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return turn_ == id || ended_[1 - id]; }))
      stuck_ = true;
  }
  void End(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_[id] = true;
    changed_.notify_all();
  }
  // How often the polls changed hands: an engine that ran its whole extraction alone changes
  // them once.
  unsigned Switches() const {
    unsigned n = 0;
    for (size_t i = 1; i < order_.size(); ++i) n += order_[i] != order_[i - 1];
    return n;
  }
  bool stuck() const { return stuck_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
  bool ended_[2] = {false, false};
  bool stuck_ = false;
  std::vector<int> order_;
};

Baton* baton;             // the test's, while it runs
thread_local int engineId;  // which engine this thread runs

// One engine's run: its walk record and what its events saw.
struct EngineRun : WalkState {
  std::vector<std::string> started;  // EntryPathAnsi at each entryStarted
  std::string failure;               // the text of a failure, if any
};

const JobEvents twoEngineEvents = {
    [](Engine& engine, const char* text) {
      static_cast<EngineRun&>(engine).failure = text;
      Unwind(engine, 2);
    },
    ReportReadError,
    ReportWriteError,
    [](RunBytes) {},
    [] {
      baton->Pass(engineId);
      return uint16_t{0};
    },
    [](Engine& engine) {
      auto& run = static_cast<EngineRun&>(engine);
      run.started.push_back(run.EntryPathAnsi);
    },
    [](Engine& engine, const char* text, unsigned) {
      static_cast<EngineRun&>(engine).failure = std::string("asked: ") + text;
      return plat::IDCANCEL;
    },
    [](bool) {},
    [] {},
    [](const char*, unsigned, bool) {},
    [] {},
    [](unsigned) {},
};

struct Job {
  std::vector<ZipEntrySpec> entries;
  std::string archivePath, folder;
  std::unique_ptr<EngineRun> engine = std::make_unique<EngineRun>();  // zero-filled
  uint16_t result = 99;
};

// The engine's blocks and its package, as a caller of ExtractArchive gives them.
void Prepare(Job& job) {
  EngineRun& e = *job.engine;
  e.events = &twoEngineEvents;
  e.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers(e);
  ASSERT_TRUE(e.SlidingWindow && e.InputBuffer && e.OutputBuffer);
  testing_support::WriteFile(job.archivePath, ZipBuilder::Archive(job.entries));
  e.packageHandle = FsOpen(job.archivePath.c_str(), OpenReadOnly);
  ASSERT_GT(e.packageHandle, 0);
  e.packagePath = job.archivePath.c_str();
  e.TargetFolder = job.folder.c_str();
  e.freshFolder = true;  // made by the test: nothing in it is anyone else's
}

void Release(Job& job) {
  EngineRun& e = *job.engine;
  FsClose(e.packageHandle);
  plat::LocalFree(e.SlidingWindow);
  plat::LocalFree(e.InputBuffer);
  plat::LocalFree(e.OutputBuffer);
}

std::string Text(size_t size, uint32_t seed) {
  auto bytes = inflate_support::MakeData(inflate_support::Kind::Text, size, seed);
  return std::string(bytes.begin(), bytes.end());
}
std::string Binary(size_t size, uint32_t seed, inflate_support::Kind kind) {
  auto bytes = inflate_support::MakeData(kind, size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// Whole 2,048-byte units of each entry: what its engine's bytesDone counts of it.
uint32_t CountedBytes(const std::vector<ZipEntrySpec>& entries) {
  uint32_t n = 0;
  for (const auto& e : entries) n += static_cast<uint32_t>(e.content.size() / 2048 * 2048);
  return n;
}

TEST(TwoEngines, ExtractDifferentArchivesAtOnceEachIntoItsOwnFolder) {
  // The tables every engine reads, made before any runs.
  Crc32BuildTable();
  FixedTables();
  testing_support::TempDir dir;
  Job jobs[2];
  // The same names in both archives, with other contents; stored and deflated entries; sizes
  // that run over many output blocks and windows.
  jobs[0].entries = {
      {.name = "readme.txt", .content = Text(300000, 1), .method = 8},
      {.name = "data/blob.bin", .content = Binary(150000, 2, inflate_support::Kind::Random), .method = 0},
      {.name = "data/table.bin", .content = Binary(200000, 3, inflate_support::Kind::Binary), .method = 8},
  };
  jobs[1].entries = {
      {.name = "data/blob.bin", .content = Binary(260000, 4, inflate_support::Kind::Binary), .method = 8},
      {.name = "readme.txt", .content = Text(90000, 5), .method = 0},
      {.name = "more/notes.txt", .content = Text(400000, 6), .method = 8},
  };
  for (int i = 0; i < 2; ++i) {
    jobs[i].archivePath = dir / ("package" + std::to_string(i) + ".zip");
    jobs[i].folder = dir / ("folder" + std::to_string(i));
    ASSERT_EQ(mkdir(jobs[i].folder.c_str(), 0700), 0);
    Prepare(jobs[i]);
  }

  Baton shared;
  baton = &shared;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&jobs, &shared, i] {
      engineId = i;
      jobs[i].result = ExtractArchive(*jobs[i].engine, 0, 0);
      shared.End(i);
    });
  for (auto& t : threads) t.join();
  baton = nullptr;

  EXPECT_FALSE(shared.stuck());
  // Every output block of one engine was followed by one of the other's while both ran.
  EXPECT_GE(shared.Switches(), 20u);
  for (int i = 0; i < 2; ++i) {
    const Job& job = jobs[i];
    const EngineRun& e = *job.engine;
    SCOPED_TRACE("engine " + std::to_string(i));
    EXPECT_EQ(job.result, 0) << e.failure;
    EXPECT_EQ(e.failure, "");
    ASSERT_EQ(e.started.size(), job.entries.size());
    for (size_t k = 0; k < job.entries.size(); ++k) {
      const ZipEntrySpec& entry = job.entries[k];
      std::string path = job.folder + "/" + entry.name;
      EXPECT_EQ(e.started[k], path) << "its events name its own entries";
      std::string written = testing_support::ReadFile(path);
      EXPECT_EQ(written.size(), entry.content.size()) << entry.name;
      EXPECT_TRUE(written == entry.content) << entry.name;
      EXPECT_EQ(Crc32Of(written), Crc32Of(entry.content)) << entry.name;
    }
    // The record's own register holds its own last entry's CRC-32, and its counter its own
    // entries' units.
    EXPECT_EQ(e.runningCrc, Crc32Of(job.entries.back().content));
    EXPECT_EQ(e.dataPath.bytesDone, CountedBytes(job.entries));
    EXPECT_EQ(e.outputHandle, 0);
  }
  for (Job& job : jobs) Release(job);
}

}  // namespace
