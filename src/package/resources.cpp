// Reading the resource block from the package (see resources.h).
#include "resources.h"

#include <string.h>

#include "../core/data_path.h"
#include "../core/le_bytes.h"
#include "../core/inflate/inflate.h"
#include "../platform/limits.h"
#include "../platform/fileio.h"
#include "run_state.h"

namespace {
// Reads `count` bytes at `offset` of the package into `to`; false when not all of them came.
bool ReadAt(Engine& e, uint32_t offset, uint8_t* to, uint16_t count) {
  return FsSeek(e.packageHandle, static_cast<int32_t>(offset), 0) == static_cast<int32_t>(offset) &&
         FsRead(e.packageHandle, to, count) == count;
}
}  // namespace

const uint8_t* ReadResource(Engine& e, uint32_t blockOffset, uint32_t end, uint16_t kind,
                            uint32_t decodedBytes, uint16_t* storedBytes, uint32_t* decodedOut) {
  // The whole block lies in front of `end`, which is within the 16 MiB front: no sum below
  // can wrap.
  if (blockOffset == 0 || end > SfxStubSizeMax || blockOffset >= end) return nullptr;
  uint8_t table[ResourceHeaderBytes + ResourceItemsMax * ResourceItemBytes];
  if (end - blockOffset < ResourceHeaderBytes || !ReadAt(e, blockOffset, table, ResourceHeaderBytes) ||
      memcmp(table, ResourceMagic, 4) != 0)
    return nullptr;
  uint32_t count = Get16(table + 4);
  uint32_t tableBytes = ResourceHeaderBytes + count * ResourceItemBytes;
  if (count > ResourceItemsMax || end - blockOffset < tableBytes ||
      !ReadAt(e, blockOffset + ResourceHeaderBytes, table + ResourceHeaderBytes,
              static_cast<uint16_t>(tableBytes - ResourceHeaderBytes)))
    return nullptr;
  uint32_t at = blockOffset + tableBytes;  // the first item's stored bytes
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* item = table + ResourceHeaderBytes + i * ResourceItemBytes;
    uint32_t stored = Get32(item + 4);
    if (stored > end - at) return nullptr;  // every item before ours lies in front of `end` too
    const uint32_t decoded = Get32(item + 8);
    // Several items of one kind (the icon's sizes) are told apart by their decoded length.
    if (Get16(item) == kind && (decodedOut ? decoded <= decodedBytes : decoded == decodedBytes)) {
      if (stored > DataBlockBytes || !ReadAt(e, at, e.InputBuffer, static_cast<uint16_t>(stored)))
        return nullptr;
      *storedBytes = static_cast<uint16_t>(stored);
      if (decodedOut) *decodedOut = decoded;
      return e.InputBuffer;
    }
    at += stored;
  }
  return nullptr;
}

bool DecodeResource(Engine& e, const uint8_t* stored, uint16_t storedBytes, uint8_t* destination,
                    uint16_t decodedBytes) {
  EnterMemoryMode(e, stored, storedBytes, destination, decodedBytes);
  bool whole = InflateStream(e) == 0 && !e.dataPath.outputOverrun &&
               e.dataPath.outputNext == destination + decodedBytes;
  LeaveMemoryMode(e);
  return whole;
}
