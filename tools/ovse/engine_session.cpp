#include "engine_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "core/data_path.h"
#include "core/events.h"
#include "job/target_path.h"
#include "job/unix_modes.h"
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
  std::vector<uint8_t> front = ReadStubFront(in);
  bool zipAtStart = front.size() >= 4 && (Get32(front.data()) == LocalHeaderSignature ||
                                          Get32(front.data()) == EndRecordSignature);
  if (zipAtStart) {  // a plain ZIP file: its archive starts at 0
    try {
      uint64_t end = ReadZipDirectory(in).endRecordOffset;
      if (end <= INT32_MAX) a.endRecordOffset = static_cast<uint32_t>(end);
    } catch (const Failure&) {
      // A damaged directory: the walk goes without a bound and fails where the stub would.
    }
    return a;
  }
  std::optional<size_t> at = FindHeader(front);
  if (!at) throw Failure(package.string() + ": neither a package nor a ZIP file");
  HeaderFields h = ReadHeader(front.data(), *at);
  a.hasHeader = true;
  a.archiveOffset = h.stubSize;
  a.endRecordOffset = h.endRecordOffset;
  a.stubCrc = h.stubCrc;
  if (h.stubCrc != 0 && h.stubSize <= front.size())
    a.computedStubCrc = ComputeStubCrc(front.data(), h.stubSize, *at);
  return a;
}

namespace {

// ovse's own events: failures and the in-use question are lines on standard error, as the
// stub's message boxes are where nobody can answer; there is no dialog to show progress or an
// entry's name on, nothing asks to cancel or waits for messages, no command runs, and the
// progress line comes from ReadProgress.
const JobEvents ovseEvents = {
    ShowFatal,
    ReportReadError,
    ReportWriteError,
    [](uint32_t) {},
    [] { return uint16_t{0}; },
    [](Engine&) {},
    [](Engine&, const char* text, unsigned type) { return plat::AnswerUnasked(text, ProductCaption, type); },
    [](bool) {},
    [] {},
    [](const char* text, unsigned type, bool) { plat::AnswerUnasked(text, ProductCaption, type); },
    [] {},
    [] {},
};

// The share of the stub's start-up the engine needs: the CRC table and the buffers.
void PrepareEngineOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  // The engine's message boxes are lines on standard error here, never windows.
  setenv("OVSE_UI", "headless", 1);
  Crc32BuildTable();
  FixedTables();
  run.formatBuffer = static_cast<char*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, FormatBufferBytes));
  walk.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers(walk);
  if (!run.formatBuffer || !walk.SlidingWindow || !walk.InputBuffer || !walk.OutputBuffer) throw Failure("out of memory");
  walk.events = &ovseEvents;
  // The engine's texts: the stub's own compressed table, decoded as its start-up does.
  if (Catch(walk.AbortFrame) != 0) throw Failure("the message table cannot be decoded");
  LoadMessageTable(walk);
}

// A progress bar on a terminal, from how far the engine has read the package: the file
// position is the kernel's, so reading it from this thread races with nothing.
class ReadProgress {
 public:
  ReadProgress(int handle, uint64_t start, uint64_t end, const char* verb)
      : enabled_(isatty(STDERR_FILENO) != 0) {
    if (!enabled_) return;
    thread_ = std::thread([=, this] {
      // At least one line, however short the work: the user sees what ran.
      do {
        off_t at = lseek(handle, 0, SEEK_CUR);
        if (at >= 0 && end > start) {
          uint64_t done = std::clamp<uint64_t>(static_cast<uint64_t>(at), start, end) - start;
          // Ends at the first column, so that a message of the engine overwrites it.
          std::fprintf(stderr, "\r\033[K%s\r",
                       FormatProgressBar(verb, TerminalColumns(STDERR_FILENO), done, end - start,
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

int RunEngine(const PackageArchive& archive, EngineMode mode, const std::string& targetFolder,
              bool freshFolder) {
  PrepareEngineOnce();
  std::string path = archive.path.string();
  if (path.size() > PathChars) throw Failure("the package's path is longer than " + std::to_string(PathChars) + " characters");
  if (targetFolder.size() > PathChars) throw Failure("the folder's path is longer than " + std::to_string(PathChars) + " characters");
  std::strcpy(run.packagePath, path.c_str());
  walk.TargetFolder = targetFolder.c_str();
  walk.packagePath = run.packagePath;
  walk.packageHandle = FsOpen(run.packagePath, OpenReadOnly | OpenBinary);
  if (walk.packageHandle == -1) {
    walk.packageHandle = 0;
    throw Failure(path + ": cannot be opened");
  }
  walk.outputSinkPath = mode == EngineMode::Verify ? "/dev/null" : nullptr;
  walk.modes.writtenFileLog = &extractionLog;
  walk.dataPath.bytesDone = walk.dataPath.progressMark = 0;
  int result;
  {
    ReadProgress progress(walk.packageHandle, archive.archiveOffset, archive.fileBytes,
                          mode == EngineMode::Verify ? "testing" : "extracting");
    walk.freshFolder = freshFolder;  // the walk clears it at its end
    result = ExtractArchive(walk, archive.archiveOffset, archive.endRecordOffset);
  }
  walk.outputSinkPath = nullptr;
  walk.modes.writtenFileLog = nullptr;
  walk.TargetFolder = nullptr;
  writtenFiles.clear();
  FsClose(walk.packageHandle);
  walk.packageHandle = 0;
  return result;
}

EngineOutcome RunEngineCollecting(const PackageArchive& archive, EngineMode mode,
                                  const std::string& targetFolder) {
  // The message boxes write their lines to descriptor 2: point it at a scratch file meanwhile.
  std::fflush(stderr);
  FILE* scratch = std::tmpfile();
  int saved = dup(STDERR_FILENO);
  if (!scratch || saved == -1 || dup2(fileno(scratch), STDERR_FILENO) == -1) {
    if (scratch) std::fclose(scratch);
    if (saved != -1) close(saved);
    throw Failure("cannot collect the engine's messages");
  }
  struct Restore {
    int saved;
    FILE* scratch;
    ~Restore() {
      std::fflush(stderr);
      dup2(saved, STDERR_FILENO);
      close(saved);
      std::fclose(scratch);
    }
  } restore{saved, scratch};
  EngineOutcome outcome{RunEngine(archive, mode, targetFolder), {}};
  std::fflush(stderr);
  std::rewind(scratch);
  const std::string caption = "Orvane Self-Extractor: ";
  char line[4096];
  while (std::fgets(line, sizeof line, scratch)) {
    std::string text = line;
    if (text.compare(0, caption.size(), caption) == 0) text.erase(0, caption.size());
    outcome.messages += text;
  }
  return outcome;
}

}  // namespace ovse
