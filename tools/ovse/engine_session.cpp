#include "engine_session.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <memory>
#include <utility>

#include "job/archive_walk.h"
#include "core/data_path.h"
#include "core/events.h"
#include "job/target_path.h"
#include "job/unix_modes.h"
#include "job/walk_crew.h"
#include "failure.h"
#include "file_io.h"
#include "platform/fileio.h"
#include "core/inflate/inflate.h"
#include "core/crc32.h"
#include "le_bytes.h"
#include "package/messages.h"
#include "package/sfx_header.h"
#include "package/startup.h"
#include "package_header.h"
#include "progress.h"
#include "zip_reader.h"

namespace ovse {

PackageArchive LocatePackageArchive(const std::filesystem::path& package) {
  InputFile in(package);
  PackageArchive a;
  a.path = package;
  a.fileBytes = in.Size();
  uint8_t start[4] = {};
  if (in.Size() >= 4) in.ReadAt(0, start, 4);
  bool zipAtStart = Get32(start) == LocalHeaderSignature || Get32(start) == EndRecordSignature;
  if (zipAtStart) {  // a plain ZIP file: its archive starts at 0
    try {
      uint64_t end = ReadZipDirectory(in).endRecordOffset;
      if (end <= INT32_MAX) a.endRecordOffset = static_cast<uint32_t>(end);
    } catch (const Failure&) {
      // A damaged directory: the walk goes without a bound and fails where the stub would.
    }
    return a;
  }
  std::optional<PackageFront> front = ReadPackageFront(in);
  if (!front) throw Failure(package.string() + ": neither a package nor a ZIP file");
  const HeaderFields& h = front->header;
  a.hasHeader = true;
  a.archiveOffset = h.stubSize;
  a.endRecordOffset = h.endRecordOffset;
  a.stubCrc = h.stubCrc;
  a.crcState = front->crcState;
  a.computedStubCrc = front->computedCrc;
  return a;
}

namespace {

// One run of the engine: the walk's record, and where its messages go.
struct Session : WalkState {
  std::string* collected;  // null: each message is a line on standard error
};

// A message of the engine: collected, or a line on standard error as the stub's message
// boxes are where nobody can answer.
void Say(Engine& engine, const char* text) {
  Session& session = static_cast<Session&>(engine);
  if (session.collected) {
    *session.collected += text;
    *session.collected += '\n';
  } else {
    plat::WriteErrorLine(ProductCaption, text);
  }
}

// ovse's own events: failures and the in-use question are the session's messages; there is no
// dialog to show progress or an entry's name on, nothing asks to cancel or waits for messages,
// no command runs, and the progress line comes from ReadProgress. The start-up's tellFailure
// (the message table, decoded once) writes to standard error.
const JobEvents ovseEvents = {
    [](Engine& engine, const char* text) {
      Say(engine, text);
      Unwind(engine, 2);
    },
    ReportReadError,
    ReportWriteError,
    [](RunBytes) {},
    [] { return uint16_t{0}; },
    [](Engine&) {},
    [](Engine& engine, const char* text, unsigned type) {
      Say(engine, text);
      return plat::MessageBoxAnswer(type);
    },
    [](bool) {},
    [] {},
    [](const char* text, unsigned type, bool) { plat::AnswerUnasked(text, ProductCaption, type); },
    [] {},
    [](unsigned) {},
    [](bool) {},
    [](const char*) {},
    [] {},
};

// The share of the stub's start-up every session shares, read-only once made: the CRC and
// fixed-code tables and the message table.
void PrepareEngineOnce() {
  static bool done = false;
  if (done) return;
  Crc32BuildTable();
  FixedTables();
  // The engine's texts: the stub's own compressed table, decoded as its start-up does, by an
  // engine of its own.
  static Session loader;  // zero-filled; its window is given back once the table is decoded
  loader.events = &ovseEvents;
  loader.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  if (!loader.SlidingWindow) throw Failure("out of memory");
  if (Catch(loader.AbortFrame) != 0) {
    plat::LocalFree(loader.SlidingWindow);
    throw Failure("the message table cannot be decoded");
  }
  LoadMessageTable(loader, compressedMessageTable, compressedMessageTableBytes);
  plat::LocalFree(loader.SlidingWindow);
  loader.SlidingWindow = nullptr;
  done = true;
}

// A progress bar on a terminal, from how far the engine has read the package: the file
// position is the kernel's, so reading it from this thread races with nothing.
class ReadProgress {
 public:
  ReadProgress(intptr_t handle, uint64_t start, uint64_t end, const char* verb)
      : enabled_(IsTerminal(StandardError)) {
    if (!enabled_) return;
    thread_ = std::thread([=, this] {
      // At least one line, however short the work: the user sees what ran.
      do {
        std::optional<uint64_t> at = PositionOf(handle);
        if (at && end > start) {
          uint64_t done = std::clamp<uint64_t>(*at, start, end) - start;
          // Ends at the first column, so that a message of the engine overwrites it.
          std::fprintf(stderr, "\r\033[K%s\r",
                       FormatProgressBar(verb, TerminalColumns(StandardError), done, end - start,
                                         std::nullopt).c_str());
          std::fflush(stderr);
        }
        for (int i = 0; i < 10 && !stop_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } while (!stop_.load());
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    });
  }
  ~ReadProgress() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool enabled_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The files one extraction wrote. `ovse extract -d` may extract into a folder that holds the
// user's own files, which must keep their modes: only a file this extraction wrote (by its
// device and inode) gets the mode of its central record.
struct IdentityHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& id) const {
    return std::hash<uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
  }
};
std::unordered_set<std::pair<uint64_t, uint64_t>, IdentityHash> writtenFiles;
const WrittenFileLog extractionLog = {
    [] { writtenFiles.clear(); },
    [](const plat::FileIdentity& f) { writtenFiles.insert({f.device, f.inode}); },
    [](const plat::FileIdentity& f) { return writtenFiles.count({f.device, f.inode}) != 0; },
};

}  // namespace

namespace {

int Run(const PackageArchive& archive, EngineMode mode, const std::string& targetFolder, bool freshFolder,
        std::string* collected, unsigned threads) {
  PrepareEngineOnce();
  std::string path = archive.path.string();
  if (path.size() > PathChars) throw Failure("the package's path is longer than " + std::to_string(PathChars) + " characters");
  if (targetFolder.size() > PathChars) throw Failure("the folder's path is longer than " + std::to_string(PathChars) + " characters");
  auto session = std::make_unique<Session>();  // zero-filled, as the stub's static record
  Session& w = *session;
  w.collected = collected;
  w.events = &ovseEvents;
  struct Blocks {  // the session's blocks, released on every way out
    Session& w;
    ~Blocks() {
      plat::LocalFree(w.SlidingWindow);
      plat::LocalFree(w.InputBuffer);
      plat::LocalFree(w.OutputBuffer);
    }
  } blocks{w};
  w.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers(w);
  if (!w.SlidingWindow || !w.InputBuffer || !w.OutputBuffer) throw Failure("out of memory");
  w.TargetFolder = targetFolder.c_str();
  w.packagePath = path.c_str();
  w.packageHandle = FsOpen(path.c_str(), OpenReadOnly | OpenBinary);
  if (w.packageHandle == -1) throw Failure(path + ": cannot be opened");
  w.verifyOnly = mode != EngineMode::Extract;
  w.listOnly = mode == EngineMode::List;
  // One session at a time uses the log (ovse runs one).
  w.modes.writtenFileLog = &extractionLog;
  w.freshFolder = freshFolder;
  int result;
  {
    ReadProgress progress(w.packageHandle, archive.archiveOffset, archive.fileBytes,
                          mode == EngineMode::Verify ? "testing" : "extracting");
    // The crew's members are given back on every way out, as the blocks are (the crew itself
    // outlives that).
    Crew crew{};
    struct CrewOf {
      Session& w;
      ~CrewOf() { EndWalkCrew(w); }
    } crewOf{w};
    if (mode != EngineMode::List) StartWalkCrew(w, crew, CrewSize(threads));
    result = ExtractArchive(w, archive.archiveOffset, archive.endRecordOffset);
  }
  writtenFiles.clear();
  FsClose(w.packageHandle);
  return result;
}

}  // namespace

unsigned CrewSize(unsigned threads) {
  if (threads != 0) return std::min(threads, CrewMost);
  return std::min(plat::UsableProcessors(), CrewDefaultMost);
}

int RunEngine(const PackageArchive& archive, EngineMode mode, const std::string& targetFolder,
              bool freshFolder, unsigned threads) {
  return Run(archive, mode, targetFolder, freshFolder, nullptr, threads);
}

EngineOutcome RunEngineCollecting(const PackageArchive& archive, EngineMode mode,
                                  const std::string& targetFolder) {
  EngineOutcome outcome{0, {}};
  outcome.result = Run(archive, mode, targetFolder, false, &outcome.messages, 1);
  return outcome;
}

}  // namespace ovse
