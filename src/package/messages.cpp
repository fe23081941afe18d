// The message table at run time: decoding the compressed table built into the stub, and the
// texts by slot.
#include "messages.h"

#include "../platform/platform.h"
#include "resources.h"
#include "run_state.h"

char* messageBuffer;

void LoadMessageTable(Engine& e, const uint8_t* stored, uint16_t storedBytes) {
  messageBuffer = static_cast<char*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, MessageBufferBytes));
  // The stream is covered by the stub's CRC when the check is on; either way it must decode to
  // the very table the offsets were made for, and the destination bound keeps a damaged one
  // inside the buffer.
  if (!messageBuffer || !stored ||
      !DecodeResource(e, stored, storedBytes, reinterpret_cast<uint8_t*>(messageBuffer), messageTableBytes))
    ReportHeaderCorrupt(e);
  plat::OemToAnsiBuff(messageBuffer, messageBuffer, messageOffsets[MsgDialogTemplate]);
}

char* MessageText(unsigned slot) { return messageBuffer + messageOffsets[slot]; }

void ReleaseMessageTable() {
  if (messageBuffer) plat::LocalFree(messageBuffer);
  messageBuffer = nullptr;
}
