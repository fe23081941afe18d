// The data path: input and output blocks of DataBlockBytes (32 KiB) between the package, the
// decoder and the output file, with the entry's running CRC-32 and the progress counters; and
// its memory mode, which feeds the decoder from bytes in memory and collects its output in a
// memory area.
//
// Input:  RefillInput reads the package in blocks of at most DataBlockBytes, never past
//         compressedLeft; NextInputByte hands them out one at a time.
// Output: CopyWindowToOutput and CopyStoredData fill OutputBuffer; every block written (each
//         full one from FlushOutput and an entry's last partial one) is counted in whole units
//         of 2,048 bytes, tells the progress every 65,536 bytes, runs through runningCrc, is
//         written and lets CheckWrite test the write and poll for cancellation, in that order.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"
#include "engine.h"

// bytesDone counts the output of every block in whole units of this many bytes (the classic
// data path's block): an entry of 2,048 bytes counts 2,048, one of 2,049 also 2,048, one of
// 5,000 counts 4,096.
constexpr uint16_t ProgressUnitBytes = 2048;
static_assert(DataBlockBytes % ProgressUnitBytes == 0, "a full block counts whole");

// Every call below works on the engine it is handed: its packageHandle, outputHandle,
// InputBuffer, OutputBuffer, runningCrc, dataPath and events.

// Reads the next block of the entry into InputBuffer. Returns the count read, of which the
// first byte counts as handed out already (inputLeft = count - 1); 0 at the end of the entry's
// data. A short read is events->readFailed, which does not return.
uint16_t RefillInput(Engine& e);

// Stores the next input byte, zero-extended, in cell and returns 8 (the bits delivered); at the
// end of the input returns 0 and leaves cell as it was.
inline uint16_t NextInputByte(Engine& e, uint16_t& cell) {
  if (e.dataPath.inputLeft != 0) {
    --e.dataPath.inputLeft;
  } else if (RefillInput(e) == 0) {
    return 0;
  }
  cell = *e.dataPath.inputNext++;
  return 8;
}

// Counts the outputFill bytes of OutputBuffer (whole ProgressUnitBytes), tells the progress,
// runs them through runningCrc and writes them (CheckWrite): the part of a flush that the last
// partial block of an entry shares.
void WriteOutputBlock(Engine& e);

// Empties OutputBuffer: file mode writes it (WriteOutputBlock); memory mode only
// starts a new piece (outputNext goes on where it stands).
void FlushOutput(Engine& e);

// A stored entry's data: every byte NextInputByte would hand out, appended to the output in
// pieces as large as both blocks allow, with a flush at every full output block, so that
// reads, flushes and their order are those of a copy byte by byte.
void CopyStoredData(Engine& e);

// Appends the first count bytes (count <= 32,768) of the SlidingWindow to the output.
void CopyWindowToOutput(Engine& e, uint16_t count);

// Returns when a write of outputFill bytes was complete (result from FsWrite) and the user
// did not abort; otherwise events->writeFailed, or the unwind of the abort frame with code 2.
void CheckWrite(Engine& e, int result);

// Brackets one memory-mode inflation: input from source (sourceBytes long), output into
// destination, which holds destinationBytes; the output never goes past it.
void EnterMemoryMode(Engine& e, const uint8_t* source, uint16_t sourceBytes, uint8_t* destination,
                     uint16_t destinationBytes);
void LeaveMemoryMode(Engine& e);
