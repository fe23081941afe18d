// The data path's two blocks, their refill and flush, the write check, and memory mode.
#include "data_path.h"

#include <string.h>

#include "../platform/fileio.h"
#include "abort_frame.h"
#include "crc32.h"
#include "crew.h"
#include "events.h"
#include "inflate/inflate.h"

uint16_t RefillInput(Engine& e) {
  if (e.dataPath.compressedLeft == 0) {
    e.dataPath.inputLeft = 0;
    return 0;
  }
  uint16_t wanted = e.dataPath.compressedLeft > DataBlockBytes ? DataBlockBytes : static_cast<uint16_t>(e.dataPath.compressedLeft);
  // A crew member reads where its entry lies, beside the others and the lead (one handle).
  int got = plat::CrewThreads && e.crewMember ? FsReadAt(e.packageHandle, e.InputBuffer, wanted, e.dataPath.inputOffset)
                                              : FsRead(e.packageHandle, e.InputBuffer, wanted);
  e.dataPath.inputOffset += wanted;
  if (got != wanted) {
    e.dataPath.inputLeft = got > 0 ? static_cast<uint16_t>(got) : 0;
    EventsOf(e).readFailed(e);
  }
  e.dataPath.compressedLeft -= wanted;
  e.dataPath.inputNext = e.InputBuffer;
  e.dataPath.inputLeft = static_cast<uint16_t>(wanted - 1);  // the caller takes the first byte at once
  return wanted;
}

void CheckWrite(Engine& e, int result) {
  if (result == -1 || result != e.dataPath.outputFill) {
    EventsOf(e).writeFailed(e);
  }
  // A crew member polls nothing: the lead does, and stops it (MemberWrites).
  if (!(plat::CrewThreads && e.crewMember) && EventsOf(e).pollForCancel()) Unwind(e, 2);
}

void WriteOutputBlock(Engine& e) {
  // Progress counts every whole unit of the block, so an entry's last partial block counts
  // too and the count stays within ProgressUnitBytes of the bytes written per entry.
  uint32_t counted = e.dataPath.outputFill & ~(ProgressUnitBytes - 1);
  if (plat::CrewThreads && e.crewMember) {
    MemberWrites(e, counted);  // into the crew's total, which the lead shows
  } else if ((e.dataPath.bytesDone += counted) >= e.dataPath.progressMark + MeterUpdateStep) {
    e.dataPath.progressMark = e.dataPath.bytesDone;
    EventsOf(e).progress(e.dataPath.bytesDone);
  }
  e.runningCrc = Crc32Update(e.runningCrc, e.OutputBuffer, e.dataPath.outputFill);
  CheckWrite(e, e.dataPath.discard ? e.dataPath.outputFill : FsWrite(e.outputHandle, e.OutputBuffer, e.dataPath.outputFill));
}

void FlushOutput(Engine& e) {
  if (e.dataPath.memoryMode) {
    e.dataPath.outputFill = 0;
    return;
  }
  WriteOutputBlock(e);
  e.dataPath.outputNext = e.OutputBuffer;
  e.dataPath.outputFill = 0;
}

void CopyWindowToOutput(Engine& e, uint16_t count) {
  const uint8_t* source = e.SlidingWindow;
  while (count > 0) {
    uint16_t piece = static_cast<uint16_t>(DataBlockBytes - e.dataPath.outputFill);
    if (piece > count) piece = count;
    if (e.dataPath.memoryMode) {
      // The destination's end bounds the output: what does not fit is dropped and the
      // decoder gives the stream up.
      size_t room = static_cast<size_t>(e.dataPath.memoryEnd - e.dataPath.outputNext);
      if (piece > room) {
        piece = static_cast<uint16_t>(room);
        e.dataPath.outputOverrun = true;
      }
      if (piece == 0) return;
    }
    memcpy(e.dataPath.outputNext, source, piece);
    e.dataPath.outputNext += piece;
    e.dataPath.outputFill = static_cast<uint16_t>(e.dataPath.outputFill + piece);
    if (e.dataPath.outputFill == DataBlockBytes) FlushOutput(e);
    if (e.dataPath.outputOverrun) return;
    source += piece;
    count = static_cast<uint16_t>(count - piece);
  }
}

void CopyStoredData(Engine& e) {
  for (;;) {
    // The bytes at inputNext: inputLeft of them, or the block a refill has just read.
    unsigned available = e.dataPath.inputLeft;
    if (available == 0 && (available = RefillInput(e)) == 0) return;
    unsigned piece = DataBlockBytes - e.dataPath.outputFill;
    if (piece > available) piece = available;
    memcpy(e.dataPath.outputNext, e.dataPath.inputNext, piece);
    e.dataPath.inputNext += piece;
    e.dataPath.inputLeft = static_cast<uint16_t>(available - piece);
    e.dataPath.outputNext += piece;
    e.dataPath.outputFill = static_cast<uint16_t>(e.dataPath.outputFill + piece);
    if (e.dataPath.outputFill == DataBlockBytes) FlushOutput(e);
  }
}

void EnterMemoryMode(Engine& e, const uint8_t* source, uint16_t sourceBytes, uint8_t* destination,
                     uint16_t destinationBytes) {
  e.dataPath.inputNext = source;
  e.dataPath.inputLeft = sourceBytes;
  e.dataPath.outputNext = destination;
  e.dataPath.memoryEnd = destination + destinationBytes;
  e.dataPath.outputOverrun = false;
  e.dataPath.memoryMode = true;
}

void LeaveMemoryMode(Engine& e) {
  e.dataPath.memoryMode = false;
  e.dataPath.outputOverrun = false;
}
