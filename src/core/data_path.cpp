// The data path's two blocks, their refill and flush, the write check, and memory mode.
#include "data_path.h"

#include <string.h>

#include "../platform/fileio.h"
#include "abort_frame.h"
#include "crc32.h"
#include "events.h"
#include "inflate/inflate.h"

// Moves an entry's bytes from the package to the output file through two blocks, with dataPath as
// the shared state. Input is pulled: a reader that has used up inputLeft calls RefillInput. Output
// is pushed: the copy routines advance outputNext and outputFill together, and a full block passes
// through FlushOutput, WriteOutputBlock and CheckWrite. A final partial block stays in
// OutputBuffer until WriteOutputBlock is called for it.
int packageHandle;
int outputHandle;
uint8_t* InputBuffer;
uint8_t* OutputBuffer;

DataPathState dataPath;

uint16_t RefillInput() {
  if (dataPath.compressedLeft == 0) {
    dataPath.inputLeft = 0;
    return 0;
  }
  // Compared in 32 bits before narrowing: 40,000 bytes left give reads of 32,768 and then 7,232.
  uint16_t wanted = dataPath.compressedLeft > DataBlockBytes ? DataBlockBytes : static_cast<uint16_t>(dataPath.compressedLeft);
  int got = FsRead(packageHandle, InputBuffer, wanted);
  if (got != wanted) {
    dataPath.inputLeft = got > 0 ? static_cast<uint16_t>(got) : 0;
    jobEvents.readFailed();
  }
  dataPath.compressedLeft -= wanted;
  dataPath.inputNext = InputBuffer;
  dataPath.inputLeft = static_cast<uint16_t>(wanted - 1);  // the caller takes the first byte at once
  return wanted;
}

void CheckWrite(int result) {
  // The comparison needs outputFill as it was at the write, so FlushOutput clears it only
  // afterwards.
  if (result == -1 || result != dataPath.outputFill) {
    jobEvents.writeFailed();
  }
  if (jobEvents.pollForCancel()) Unwind(2);
}

void WriteOutputBlock() {
  Crc32Update(OutputBuffer, dataPath.outputFill);
  CheckWrite(FsWrite(outputHandle, OutputBuffer, dataPath.outputFill));
}

void FlushOutput() {
  if (dataPath.memoryMode) {
    dataPath.outputFill = 0;
    return;
  }
  dataPath.bytesDone += dataPath.outputFill;
  // With full blocks of 32,768 bytes, this holds at every second flush.
  if (dataPath.bytesDone >= dataPath.progressMark + MeterUpdateStep) {
    dataPath.progressMark = dataPath.bytesDone;
    jobEvents.progress(dataPath.bytesDone);
  }
  WriteOutputBlock();
  dataPath.outputNext = OutputBuffer;
  dataPath.outputFill = 0;
}

void CopyWindowToOutput(uint16_t count) {
  const uint8_t* source = SlidingWindow;
  while (count > 0) {
    uint16_t piece = static_cast<uint16_t>(DataBlockBytes - dataPath.outputFill);
    if (piece > count) piece = count;
    if (dataPath.memoryMode) {
      // The destination's end bounds the output: what does not fit is dropped and the
      // decoder gives the stream up.
      size_t room = static_cast<size_t>(dataPath.memoryEnd - dataPath.outputNext);
      // Output that fits exactly is no overrun; the flag is set only when a further byte has no
      // room.
      if (piece > room) {
        piece = static_cast<uint16_t>(room);
        dataPath.outputOverrun = true;
      }
      if (piece == 0) return;
    }
    memcpy(dataPath.outputNext, source, piece);
    dataPath.outputNext += piece;
    dataPath.outputFill = static_cast<uint16_t>(dataPath.outputFill + piece);
    // The flush resets outputFill, so the next piece is never cut to zero by a full block.
    if (dataPath.outputFill == DataBlockBytes) FlushOutput();
    if (dataPath.outputOverrun) return;
    source += piece;
    count = static_cast<uint16_t>(count - piece);
  }
}

void CopyStoredData() {
  for (;;) {
    // The bytes at inputNext: inputLeft of them, or the block a refill has just read.
    unsigned available = dataPath.inputLeft;
    // Takes the count from the return value because inputLeft is one short after a refill; the
    // subtraction below then sets it right.
    if (available == 0 && (available = RefillInput()) == 0) return;
    unsigned piece = DataBlockBytes - dataPath.outputFill;
    if (piece > available) piece = available;
    memcpy(dataPath.outputNext, dataPath.inputNext, piece);
    dataPath.inputNext += piece;
    dataPath.inputLeft = static_cast<uint16_t>(available - piece);
    dataPath.outputNext += piece;
    dataPath.outputFill = static_cast<uint16_t>(dataPath.outputFill + piece);
    if (dataPath.outputFill == DataBlockBytes) FlushOutput();
  }
}

void EnterMemoryMode(const uint8_t* source, uint16_t sourceBytes, uint8_t* destination,
                     uint16_t destinationBytes) {
  // compressedLeft is not touched: unless it is 0, input past sourceBytes would be read from the
  // package.
  dataPath.inputNext = source;
  dataPath.inputLeft = sourceBytes;
  dataPath.outputNext = destination;
  dataPath.memoryEnd = destination + destinationBytes;
  dataPath.outputOverrun = false;
  dataPath.memoryMode = true;
}

void LeaveMemoryMode() {
  // outputNext still points into the memory destination, so file output needs it set back to
  // OutputBuffer first.
  dataPath.memoryMode = false;
  dataPath.outputOverrun = false;
}
