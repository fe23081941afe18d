// Fuzz target: the archive walk on arbitrary bytes, through the verify-only sink (nothing is
// made on disk), behind a small stand-in stub. Whatever the bytes, the walk must end with
// 0 or a reported failure, never read or write out of bounds, and never leave a file open.
// Where the processor folds the CRC-32 by carry-less multiplication, every input is walked
// both ways (folding, then the table alone), and the two walks must end alike.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "core/data_path.h"
#include "platform/fileio.h"
#include "core/inflate/inflate.h"
#include "core/crc32.h"
#include "package/messages.h"
#include "package/startup.h"
#include "ui/job_events.h"

namespace {
char packageFile[64];

void Prepare() {
  setenv("OVSE_UI", "headless", 1);
  Crc32BuildTable();
  run.formatBuffer = static_cast<char*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, FormatBufferBytes));
  walk.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers(walk);
  walk.events = &dialogEvents;  // the stub's: every box a line on standard error here
  if (Catch(walk.AbortFrame) != 0) abort();
  LoadMessageTable(walk, compressedMessageTable, compressedMessageTableBytes);
  std::snprintf(packageFile, sizeof packageFile, "/tmp/ovse-walk-fuzz-%d.bin", getpid());
  atexit([] { unlink(packageFile); });
  std::strcpy(run.packagePath, packageFile);
  walk.TargetFolder = "/nonexistent/target";
  walk.packagePath = run.packagePath;
  walk.verifyOnly = true;  // nothing is written (run with -close_fd_mask=2: the message boxes' lines go nowhere)
}
}  // namespace

namespace {
uint16_t Walk(const uint8_t* data, size_t size) {
  constexpr uint32_t stubBytes = 16;
  int fd = open(packageFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  uint8_t stub[stubBytes] = {};
  if (write(fd, stub, stubBytes) != stubBytes || write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
  walk.packageHandle = FsOpen(run.packagePath, OpenReadOnly);
  if (walk.packageHandle == -1) abort();
  // The end record where a builder's header would say it is: the last one in the input, if any.
  uint32_t endRecord = 0;
  for (size_t i = size >= 4 ? size - 3 : 0; i-- > 0;) {
    if (std::memcmp(data + i, "PK\x05\x06", 4) == 0) {
      endRecord = stubBytes + static_cast<uint32_t>(i);
      break;
    }
  }
  uint16_t result = ExtractArchive(walk, stubBytes, endRecord);
  if (result > 2 || walk.outputHandle != 0) abort();
  FsClose(walk.packageHandle);
  walk.packageHandle = 0;
  return result;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = (Prepare(), true);
  (void)prepared;
  static const bool canFold = crc32Folding;
  uint16_t result = Walk(data, size);
  if (canFold) {
    crc32Folding = false;
    if (Walk(data, size) != result) abort();
    crc32Folding = true;
  }
  return 0;
}
