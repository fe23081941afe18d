// VerifyStub: the CRC-32 of everything in front of the archive, read back from the file.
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
  // The image is read with a 16-bit count: a larger stubSize is outside the format.
  if (size >= SfxStubSizeLimit) Refuse(e, nullptr);
  uint8_t* block = static_cast<uint8_t*>(
      plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_MOVEABLE | plat::GMEM_ZEROINIT, size)));
  if (!block) Refuse(e, nullptr);
  if (FsSeek(e.packageHandle, 0, 0) != 0 || size == 0) Refuse(e, block);
  if (FsRead(e.packageHandle, block, static_cast<uint16_t>(size)) != static_cast<int>(size))
    Refuse(e, block);

  // The first occurrence of the marker is the header; its stubCrc field counts as zero, and
  // so do the fields a code signature rewrites.
  // Compared as one 64-bit word each (memcpy of 8 bytes is a load): no memcmp import.
  uint8_t want[8];
  for (int i = 0; i < 8; ++i) want[i] = marker[i];
  uint64_t wanted, at;
  memcpy(&wanted, want, 8);
  uint32_t p = 0;
  for (;; ++p) {
    if (p + 8 > size) Refuse(e, block);
    memcpy(&at, block + p, 8);
    if (at == wanted) break;
  }
  if (p + SfxStubCrcOffset + 4 > size) Refuse(e, block);
  memset(block + p + SfxStubCrcOffset, 0, 4);
#if defined(_WIN32) || defined(OVSE_FAULT_SEAMS)
  // Only a PE image has them. The Linux stub's own image is ELF, so it pays nothing for the
  // rule; the engine library of the tools and tests keeps it, so that it is tested on Linux.
  ZeroSigningFields(block, size);
#endif

  if (~Crc32Update(0xFFFFFFFFu, block, static_cast<uint16_t>(size)) != expected) Refuse(e, block);

  plat::GlobalUnlock(plat::GlobalHandle(block));
  plat::GlobalFree(plat::GlobalHandle(block));
}
