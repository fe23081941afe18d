// The data path's two blocks, their refill and flush, the write check, and memory mode.
#include "data_path.h"

#include <string.h>

#include "../job/archive_walk.h"
#include "../job/target_path.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/window.h"
#include "../ui/main_dialog.h"
#include "../ui/polling.h"
#include "crc32.h"
#include "fileio.h"
#include "inflate/inflate.h"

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
const volatile uint32_t* progressTotal = &sfxHeader.totalSize;
uint16_t (*pollForCancelCall)() = PollForCancel;
plat::HWND (*getDlgItemCall)(plat::HWND, int) = plat::GetDlgItem;
plat::LRESULT (*sendDlgItemMessageCall)(plat::HWND, int, plat::UINT, plat::WPARAM, plat::LPARAM) =
    plat::SendDlgItemMessage;
void (*invalidateRectCall)(plat::HWND, const plat::RECT*, plat::BOOL) = plat::InvalidateRect;

namespace {
uint8_t* memoryEnd;  // first byte behind the memory-mode destination

// The meter's position: bytesDone in percent of the total, the product taken in 64 bits. A
// total of 0 (nothing to extract, or a header that says so) counts as done; a total smaller
// than the output gives more than 100, held to what the 16-bit message can carry.
uint16_t ProgressPercent() {
  uint32_t total = *progressTotal;
  if (total == 0) return 100;
  uint64_t percent = static_cast<uint64_t>(bytesDone) * 100u / total;
  return percent > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(percent);
}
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
    ReportReadError();
  }
  compressedLeft -= wanted;
  inputNext = InputBuffer;
  inputLeft = static_cast<uint16_t>(wanted - 1);  // the caller takes the first byte at once
  return wanted;
}

void CheckWrite(int result) {
  if (result == -1 || result != outputFill) {
    ShowFatalNaming(MessageText(MsgWriteError), EntryPathAnsi);
  }
  if (pollForCancelCall()) plat::Throw(AbortFrame, 2);
}

void FlushOutput() {
  if (memoryMode) {
    outputFill = 0;
    return;
  }
  bytesDone += outputFill;
  if (bytesDone >= progressMark + MeterUpdateStep) {
    progressMark = bytesDone;
    if (meterVisible)
      sendDlgItemMessageCall(dialogWindow, MeterControlId, MeterSetPosition, ProgressPercent(), 0);
    invalidateRectCall(getDlgItemCall(dialogWindow, MeterControlId), nullptr, 0);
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
