// Runs the engine's extraction on an archive written to a temporary folder, the way the stub
// does (the same buffers, the same abort frame), and hands back its result and messages.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "core/data_path.h"
#include "job/target_path.h"
#include "platform/fileio.h"
#include "core/inflate/inflate.h"
#include "core/crc32.h"
#include "package/startup.h"
#include "fault_loop.h"
#include "test_support.h"

namespace testing_support {

// The start-up's share of the engine state. Other tests run the start-up and its release,
// which free the buffers and clear their pointers, so every test makes sure of them anew.
inline void PrepareEngine() {
  Crc32BuildTable();
  if (!run.formatBuffer) run.formatBuffer = static_cast<char*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, FormatBufferBytes));
  if (!walk.SlidingWindow) walk.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  if (!walk.InputBuffer || !walk.OutputBuffer) AllocateBuffers(walk);
}

struct WalkOutcome {
  int code;
  std::string messages;  // everything the message boxes showed, one line each
  long heapKept;         // bytes the walk left allocated (exact under the sanitizer only)
};

class ExtractionHarness {
 public:
  ExtractionHarness() : target_(dir_ / "target"), archive_(dir_ / "package.zip") {
    PrepareEngine();
    mkdir(target_.c_str(), 0777);
  }

  // Extracts `bytes` (an archive starting at `offset`, its end record at `endRecord`, 0 when
  // the walk is not told) into target(); TargetFolder is target() unless the caller set
  // another one (targetFolder).
  WalkOutcome Extract(const std::string& bytes, uint32_t offset = 0, uint32_t endRecord = 0) {
    WriteFile(archive_, bytes);
    if (targetFolder.empty()) targetFolder = target_;
    std::strcpy(TargetFolder, targetFolder.c_str());
    std::strcpy(run.packagePath, archive_.c_str());
    walk.TargetFolder = TargetFolder;
    walk.packagePath = run.packagePath;
    walk.packageHandle = FsOpen(run.packagePath, OpenReadOnly);
    walk.dataPath.bytesDone = walk.dataPath.progressMark = 0;
    walk.freshFolder = freshFolder;
    testing::internal::CaptureStderr();
    if (beforeWalk) beforeWalk();
    int code = 0;
    long heapKept = HeapKeptBy([&] { code = ExtractArchive(walk, offset, endRecord); });
    std::string messages = testing::internal::GetCapturedStderr();
    FsClose(walk.packageHandle);
    walk.packageHandle = 0;
    run.exitStatus = 0;
    return {code, messages, heapKept};
  }

  // Empties the target folder: files left there would be looked up among the loaded modules
  // (every process's mappings) by the next extraction.
  void ClearTarget() {
    std::filesystem::remove_all(target_);
    mkdir(target_.c_str(), 0777);
  }

  const std::string& target() const { return target_; }
  std::string operator/(const std::string& name) const { return target_ + "/" + name; }
  const TempDir& dir() const { return dir_; }
  const std::string& archivePath() const { return archive_; }

  std::string targetFolder;  // TargetFolder for the next Extract; empty: target()
  // The next Extract is told that the folder is new and empty, as the stub's own folder is
  // (walk.freshFolder); the walk ends it. Off: a folder that may hold files already.
  bool freshFolder = false;
  std::function<void()> beforeWalk;  // runs right before the walk (a fault loop arms its seam)

 private:
  TempDir dir_;
  std::string target_;
  std::string archive_;
};

}  // namespace testing_support
