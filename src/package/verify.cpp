// VerifyStub: the CRC-32 of everything in front of the archive, read back from the file in
// blocks of DataBlockBytes, so that a front of any allowed size costs one block of memory.
#include <string.h>

#include "../core/crc32.h"
#include "../platform/fileio.h"
#include "sfx_header.h"
#include "signing_fields.h"
#include "startup.h"

namespace {
// The process ends after the message, but the block is given back first so that the same
// code stays leak-free where it runs inside a longer-lived program (the builder, the tests).
[[noreturn]] void Refuse(Engine& e, uint8_t* block) {
  if (block) plat::GlobalFree(plat::GlobalHandle(block));
  ReportHeaderCorrupt(e);
}
}  // namespace

void VerifyStub(Engine& e, uint32_t size, uint32_t expected, const volatile uint8_t* marker) {
  if (size == 0 || size > SfxStubSizeMax) Refuse(e, nullptr);
  uint8_t* block = static_cast<uint8_t*>(
      plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_MOVEABLE, DataBlockBytes)));
  if (!block) Refuse(e, nullptr);
  if (FsSeek(e.packageHandle, 0, 0) != 0) Refuse(e, block);

  // The first occurrence of the marker is the header; its stubCrc field counts as zero, and
  // so do the fields a code signature rewrites. The marker is sought through the last 8
  // bytes seen, one 64-bit word (little-endian, as the stub's processors), so that one
  // across two blocks is found too; the field behind it may also begin in the next block.
  uint64_t wanted = 0;
  for (int i = 7; i >= 0; --i) wanted = wanted << 8 | marker[i];
  uint64_t last8 = 0;
  uint32_t field = 0;  // the stubCrc field's file offset once the marker is found; 0 before
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t base = 0; base < size;) {
    uint32_t n = size - base < DataBlockBytes ? size - base : DataBlockBytes;
    if (FsRead(e.packageHandle, block, static_cast<uint16_t>(n)) != static_cast<int>(n)) Refuse(e, block);
    for (uint32_t i = 0; i < n; ++i) {
      if (field == 0) {
        last8 = last8 >> 8 | static_cast<uint64_t>(block[i]) << 56;
        if (last8 == wanted) field = base + i + 1;
      } else if (base + i - field < 4) {
        block[i] = 0;
      }
    }
#if defined(_WIN32) || defined(OVSE_FAULT_SEAMS)
    // Only a PE image has them, in its headers, which lie in the first block. The Linux stub's
    // own image is ELF, so it pays nothing for the rule; the engine library of the tools and
    // tests keeps it, so that it is tested on Linux.
    if (base == 0) ZeroSigningFields(block, n);
#endif
    crc = Crc32Update(crc, block, static_cast<uint16_t>(n));
    base += n;
  }
  // No marker, or a header whose stubCrc field runs past the front.
  if (field == 0 || field + 4 > size) Refuse(e, block);
  if (~crc != expected) Refuse(e, block);

  plat::GlobalUnlock(plat::GlobalHandle(block));
  plat::GlobalFree(plat::GlobalHandle(block));
}
