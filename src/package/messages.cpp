// The message table at run time: decoding the compressed table built into the stub, and the
// texts by slot.
#include "messages.h"

#include "../core/data_path.h"
#include "../core/inflate/inflate.h"
#include "../platform/platform.h"
#include "startup.h"

char* messageBuffer;

void LoadMessageTable(Engine& e) {
  messageBuffer = static_cast<char*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, MessageBufferBytes));
  if (!messageBuffer) ReportHeaderCorrupt(e);
  // The stream is the build's own and covered by the stub's CRC; its result is not needed.
  // The destination bound keeps even a damaged table inside the buffer.
  EnterMemoryMode(e, compressedMessageTable, compressedMessageTableBytes,
                  reinterpret_cast<uint8_t*>(messageBuffer), MessageBufferBytes);
  InflateStream(e);
  LeaveMemoryMode(e);
  plat::OemToAnsiBuff(messageBuffer, messageBuffer, messageOffsets[MsgDialogTemplate]);
}

char* MessageText(unsigned slot) { return messageBuffer + messageOffsets[slot]; }
