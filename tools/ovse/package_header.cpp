#include "package_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "le_bytes.h"
#include "core/crc32.h"
#include "package/sfx_header.h"
#include "package/signing_fields.h"

namespace ovse {

std::vector<uint8_t> ReadStubFront(const InputFile& in) {
  return in.ReadAt(0, static_cast<size_t>(std::min<uint64_t>(in.Size(), SfxStubSizeMax)));
}

std::optional<size_t> FindHeader(const std::vector<uint8_t>& front) {
  std::optional<size_t> at = FindMarker(front.data(), front.size());
  // Only the first marker counts: if it sits too near the end for a whole header, the search does
  // not go on to a later one.
  if (!at || *at + SfxHeaderBytes > front.size()) return std::nullopt;
  return at;
}

std::optional<PackageFront> ReadPackageFront(const InputFile& in) {
  PackageFront f;
  // The header lies near the start of every stub image there is: the first MiB is read, the
  // whole reach of a front only when it is not there, and then the front up to stubSize.
  // (Reading the whole reach every time cost every command 16 MiB of memory.)
  constexpr uint64_t FirstRead = 1 << 20;
  f.bytes = in.ReadAt(0, static_cast<size_t>(std::min<uint64_t>(in.Size(), FirstRead)));
  std::optional<size_t> at = FindHeader(f.bytes);
  if (!at && in.Size() > FirstRead) at = FindHeader(f.bytes = ReadStubFront(in));
  if (!at) return std::nullopt;
  f.headerOffset = *at;
  f.header = ReadHeader(f.bytes.data(), *at);
  const HeaderFields& h = f.header;
  if (h.stubSize > f.bytes.size() && h.stubSize <= in.Size() && h.stubSize <= SfxStubSizeMax)
    f.bytes = in.ReadAt(0, h.stubSize);
  if (h.stubCrc == 0) {
    f.crcState = StubCrcState::Off;
  } else if (h.stubSize == 0 || h.stubSize > f.bytes.size() || h.stubSize > SfxStubSizeMax) {
    f.crcState = StubCrcState::Unreadable;
  } else {
    f.computedCrc = ComputeStubCrc(f.bytes.data(), h.stubSize, *at);
    f.crcState = f.computedCrc == h.stubCrc ? StubCrcState::Holds : StubCrcState::Differs;
  }
  return f;
}

std::optional<size_t> FindMarker(const uint8_t* data, size_t n) {
  const uint8_t* end = data + n;
  const uint8_t* p = std::search(data, end, SfxMarkerBytes, SfxMarkerBytes + sizeof SfxMarkerBytes);
  if (p == end) return std::nullopt;
  return static_cast<size_t>(p - data);
}

void PatchHeader(uint8_t* data, size_t at, const HeaderFields& f) {
  uint8_t* h = data + at;
  Put32(h + SfxStubCrcOffset, 0);
  Put32(h + SfxStubSizeOffset, f.stubSize);
  Put32(h + SfxConfigOffsetOffset, f.configOffset);
  Put32(h + SfxEndRecordOffsetOffset, f.endRecordOffset);
  Put32(h + SfxTotalSizeOffset, static_cast<uint32_t>(f.totalSize));
  h[SfxFlagsOffset] = f.flags;
  h[SfxTotalSizeHighOffset] = static_cast<uint8_t>(f.totalSize >> 32);
  std::memset(h + SfxTotalSizeHighOffset + 1, 0, 2);
  std::memset(h + SfxWaitModuleOffset, 0, SfxWaitModuleBytes);
  std::memcpy(h + SfxWaitModuleOffset, f.waitModule.data(),
              std::min<size_t>(f.waitModule.size(), SfxWaitModuleBytes - 1));
  const size_t reserved = SfxWaitModuleOffset + SfxWaitModuleBytes;  // 42
  Put16(h + reserved, 0xFFFF);
  Put16(h + reserved + 2, 2);
  std::memset(h + reserved + 4, 0, SfxHeaderBytes - reserved - 4);
  Put32(h + SfxResourceOffsetOffset, f.resourceOffset);
}

void PatchStubCrc(uint8_t* data, size_t at, uint32_t crc) { Put32(data + at + SfxStubCrcOffset, crc); }

HeaderFields ReadHeader(const uint8_t* data, size_t at) {
  const uint8_t* h = data + at;
  HeaderFields f;
  f.stubCrc = Get32(h + SfxStubCrcOffset);
  f.stubSize = Get32(h + SfxStubSizeOffset);
  f.configOffset = Get32(h + SfxConfigOffsetOffset);
  f.endRecordOffset = Get32(h + SfxEndRecordOffsetOffset);
  f.totalSize = Get32(h + SfxTotalSizeOffset) | uint64_t{h[SfxTotalSizeHighOffset]} << 32;
  f.flags = h[SfxFlagsOffset];
  const char* m = reinterpret_cast<const char*>(h + SfxWaitModuleOffset);
  f.waitModule.assign(m, strnlen(m, SfxWaitModuleBytes));
  f.resourceOffset = Get32(h + SfxResourceOffsetOffset);
  return f;
}

uint32_t ComputeStubCrc(const uint8_t* data, size_t n, size_t at) {
  std::vector<uint8_t> copy(data, data + n);
  if (at + SfxStubCrcOffset + 4 <= n) std::memset(&copy[at + SfxStubCrcOffset], 0, 4);
  // The stub looks for the signing fields in its first block only, where a PE image's headers lie.
  ZeroSigningFields(copy.data(), static_cast<uint32_t>(std::min<size_t>(n, DataBlockBytes)));
  Crc32BuildTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t p = 0; p < n;) {
    size_t chunk = std::min<size_t>(n - p, 0xFFFF);  // the count is 16-bit
    crc = Crc32Update(crc, &copy[p], static_cast<uint16_t>(chunk));
    p += chunk;
  }
  return ~crc;
}

std::string FlagNames(uint8_t flags) {
  std::string out;
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  if (flags & WaitForModuleFlag) add("WaitForModuleFlag");
  if (flags & CustomCaptionFlag) add("CustomCaptionFlag");
  if (flags & WaitModeFlag) add("WaitModeFlag");
  if (flags & Utf8TextsFlag) add("Utf8TextsFlag");
  uint8_t other = flags & static_cast<uint8_t>(~(WaitForModuleFlag | CustomCaptionFlag | WaitModeFlag | Utf8TextsFlag));
  if (other) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", other);
    add(hex);
  }
  return out;
}

}  // namespace ovse
