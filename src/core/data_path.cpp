// The data path's two blocks, their refill and flush, the write check, and memory mode.
#include "data_path.h"

#include <string.h>

#include "../platform/fileio.h"
#include "abort_frame.h"
#include "crc32.h"
#include "events.h"
#include "inflate/inflate.h"

int packageHandle;
int outputHandle;
uint8_t* InputBuffer;
uint8_t* OutputBuffer;

const uint8_t* inputNext;
uint16_t inputLeft;
uint32_t compressedLeft;
uint8_t* outputNext;
uint16_t outputFill;
bool memoryMode;
uint32_t bytesDone;
uint32_t progressMark;
bool outputOverrun;

namespace {
uint8_t* memoryEnd;  // first byte behind the memory-mode destination
}  // namespace

uint16_t RefillInput() {
  if (compressedLeft == 0) {
    inputLeft = 0;
    return 0;
  }
  uint16_t wanted = compressedLeft > DataBlockBytes ? DataBlockBytes : static_cast<uint16_t>(compressedLeft);
  int got = FsRead(packageHandle, InputBuffer, wanted);
  if (got != wanted) {
    inputLeft = got > 0 ? static_cast<uint16_t>(got) : 0;
    jobEvents.readFailed();
  }
  compressedLeft -= wanted;
  inputNext = InputBuffer;
  inputLeft = static_cast<uint16_t>(wanted - 1);  // the caller takes the first byte at once
  return wanted;
}

void CheckWrite(int result) {
  if (result == -1 || result != outputFill) {
    jobEvents.writeFailed();
  }
  if (jobEvents.pollForCancel()) Unwind(2);
}

void FlushOutput() {
  if (memoryMode) {
    outputFill = 0;
    return;
  }
  bytesDone += outputFill;
  if (bytesDone >= progressMark + MeterUpdateStep) {
    progressMark = bytesDone;
    jobEvents.progress(bytesDone);
  }
  Crc32Update(OutputBuffer, outputFill);
  CheckWrite(FsWrite(outputHandle, OutputBuffer, outputFill));
  outputNext = OutputBuffer;
  outputFill = 0;
}

void CopyWindowToOutput(uint16_t count) {
  const uint8_t* source = SlidingWindow;
  while (count > 0) {
    uint16_t piece = static_cast<uint16_t>(DataBlockBytes - outputFill);
    if (piece > count) piece = count;
    if (memoryMode) {
      // The destination's end bounds the output: what does not fit is dropped and the
      // decoder gives the stream up.
      size_t room = static_cast<size_t>(memoryEnd - outputNext);
      if (piece > room) {
        piece = static_cast<uint16_t>(room);
        outputOverrun = true;
      }
      if (piece == 0) return;
    }
    memcpy(outputNext, source, piece);
    outputNext += piece;
    outputFill = static_cast<uint16_t>(outputFill + piece);
    if (outputFill == DataBlockBytes) FlushOutput();
    if (outputOverrun) return;
    source += piece;
    count = static_cast<uint16_t>(count - piece);
  }
}

void EnterMemoryMode(const uint8_t* source, uint16_t sourceBytes, uint8_t* destination,
                     uint16_t destinationBytes) {
  inputNext = source;
  inputLeft = sourceBytes;
  outputNext = destination;
  memoryEnd = destination + destinationBytes;
  outputOverrun = false;
  memoryMode = true;
}

void LeaveMemoryMode() {
  memoryMode = false;
  outputOverrun = false;
}
