// The data path: input and output blocks of DataBlockBytes (32 KiB) between the package, the
// decoder and the output file, with the entry's running CRC-32 and the progress counters; and
// its memory mode, which feeds the decoder from bytes in memory and collects its output in a
// memory area.
//
// Input:  RefillInput reads the package in blocks of at most DataBlockBytes, never past
//         compressedLeft; NextInputByte hands them out one at a time.
// Output: CopyWindowToOutput and CopyStoredData fill OutputBuffer; FlushOutput counts a full
//         block, tells the progress every 65,536 bytes, runs the block through runningCrc,
//         writes it and lets CheckWrite test the write and poll for cancellation, in that order.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"

constexpr uint32_t MeterUpdateStep = 65536;      // output bytes between two meter updates

extern int packageHandle;  // the package: what the data path and the walk read; 0 when closed
extern int outputHandle;   // the current output file; 0 when none is open

extern uint8_t* InputBuffer;   // DataBufferBytes, DataBlockBytes of them used
extern uint8_t* OutputBuffer;  // DataBufferBytes, DataBlockBytes of them used

// The data path's state: its place in the input and the output, and the progress counters.
// One instance (dataPath); the decoder's hot loop keeps inputNext and inputLeft in locals and
// hands them back before every call out.
struct DataPathState {
  const uint8_t* inputNext;  // next byte to hand out (InputBuffer, or memory-mode source)
  uint16_t inputLeft;        // bytes left behind inputNext
  uint32_t compressedLeft;   // bytes of the current entry not yet read from the package
  uint8_t* outputNext;       // where the next output byte goes; memory mode: end of output
  uint16_t outputFill;       // output bytes stored since the last flush, 0..DataBlockBytes
  bool memoryMode;           // output goes to memory: no progress, CRC, write or poll
  uint32_t bytesDone;        // bytes flushed by FlushOutput in file mode (full blocks)
  uint32_t progressMark;     // bytesDone at the last meter update
  // Memory mode stops at the end of its destination instead of writing past it; outputOverrun
  // then tells the decoder to give the stream up (result 1). Cleared when the mode begins and
  // ends.
  bool outputOverrun;
  uint8_t* memoryEnd;        // first byte behind the memory-mode destination
};
extern DataPathState dataPath;

// Reads the next block of the entry into InputBuffer. Returns the count read, of which the
// first byte counts as handed out already (inputLeft = count - 1); 0 at the end of the entry's
// data. A short read is jobEvents.readFailed, which does not return.
uint16_t RefillInput();

// Stores the next input byte, zero-extended, in cell and returns 8 (the bits delivered); at the
// end of the input returns 0 and leaves cell as it was.
inline uint16_t NextInputByte(uint16_t& cell) {
  if (dataPath.inputLeft != 0) {
    --dataPath.inputLeft;
  } else if (RefillInput() == 0) {
    return 0;
  }
  cell = *dataPath.inputNext++;
  return 8;
}

// Runs the outputFill bytes of OutputBuffer through runningCrc and writes them (CheckWrite):
// the part of a flush that the last partial block of an entry shares.
void WriteOutputBlock();

// Empties OutputBuffer: file mode counts, meters, checksums and writes it; memory mode only
// starts a new piece (outputNext goes on where it stands).
void FlushOutput();

// A stored entry's data: every byte NextInputByte would hand out, appended to the output in
// pieces as large as both blocks allow, with a flush at every full output block, so that
// reads, flushes and their order are those of a copy byte by byte.
void CopyStoredData();

// Appends the first count bytes (count <= 32,768) of the SlidingWindow to the output.
void CopyWindowToOutput(uint16_t count);

// Returns when a write of outputFill bytes was complete (result from FsWrite) and the user
// did not abort; otherwise jobEvents.writeFailed, or the unwind of the abort frame with code 2.
void CheckWrite(int result);

// Brackets one memory-mode inflation: input from source (sourceBytes long), output into
// destination, which holds destinationBytes; the output never goes past it.
void EnterMemoryMode(const uint8_t* source, uint16_t sourceBytes, uint8_t* destination,
                     uint16_t destinationBytes);
void LeaveMemoryMode();
