/*
 * Ties each target to its name and to the stub bytes linked into the program, and works out from
 * raw headers which target an arbitrary image suits. TargetName holds the spellings, and
 * ParseTarget searches them, so the two cannot drift apart. RequireEmbeddedStub builds on
 * EmbeddedStubImage and turns an empty span into an error. DescribeImage chooses a parser by the
 * leading magic bytes; the parser fills in a description even when it leaves the target unset.
 */
#include "stub_targets.h"

#include <cstdio>

#include "failure.h"
#include "le_bytes.h"

// Each pair marks the first byte of an image and the byte after its last; only the addresses
// count, and their difference is the size. C linkage keeps the symbol names unmangled.
extern "C" const unsigned char ovse_stub_image[], ovse_stub_image_end[];
extern "C" const unsigned char ovse_stub_image_windows_x64[], ovse_stub_image_windows_x64_end[];
extern "C" const unsigned char ovse_stub_image_windows_x86[], ovse_stub_image_windows_x86_end[];

namespace ovse {

const char* TargetName(StubTarget t) {
  switch (t) {
    case StubTarget::LinuxX64: return "linux-x64";
    case StubTarget::WindowsX64: return "windows-x64";
    case StubTarget::WindowsX86: return "windows-x86";
  }
  return "?";
}

std::optional<StubTarget> ParseTarget(std::string_view name) {
  // The match is exact and case-sensitive: "linux-x64" is found, "Linux-x64" is not.
  for (StubTarget t : AllStubTargets)
    if (name == TargetName(t)) return t;
  return std::nullopt;
}

bool IsWindowsTarget(StubTarget t) { return t != StubTarget::LinuxX64; }

std::span<const uint8_t> EmbeddedStubImage(StubTarget t) {
  auto span = [](const unsigned char* begin, const unsigned char* end) {
    return std::span<const uint8_t>(begin, static_cast<size_t>(end - begin));
  };
  switch (t) {
    case StubTarget::LinuxX64: return span(ovse_stub_image, ovse_stub_image_end);
    case StubTarget::WindowsX64:
      return span(ovse_stub_image_windows_x64, ovse_stub_image_windows_x64_end);
    case StubTarget::WindowsX86:
      return span(ovse_stub_image_windows_x86, ovse_stub_image_windows_x86_end);
  }
  return {};
}

std::span<const uint8_t> RequireEmbeddedStub(StubTarget t) {
  std::span<const uint8_t> image = EmbeddedStubImage(t);
  if (image.empty())
    throw UsageFailure(std::string("target ") + TargetName(t) +
                       ": not built into this ovse (it was built without that stub); "
                       "give a stub image with --stub FILE");
  return image;
}

namespace {

std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// ELF: class (64-bit), byte order (little-endian) and e_machine (62, x86-64).
ImageKind DescribeElf(const uint8_t* d, size_t n) {
  ImageKind k;
  k.format = "ELF";
  // e_machine occupies bytes 18 and 19, so 20 bytes cover every field read below.
  if (n < 20) {
    k.description = "ELF, cut short";
    return k;
  }
  unsigned machine = Get16(d + 18);
  if (d[4] == 2 && d[5] == 1 && machine == 62) k.target = StubTarget::LinuxX64;
  k.description = std::string(d[4] == 2 ? "ELF64" : "ELF32") + ", machine " + std::to_string(machine);
  return k;
}

// PE: the MS-DOS header's e_lfanew, "PE\0\0", the file header's Machine (0x8664 x64, 0x14C
// x86) and the optional header's Magic (0x20B PE32+, 0x10B PE32), which must agree.
ImageKind DescribePe(const uint8_t* d, size_t n) {
  ImageKind k;
  k.format = "MS-DOS";
  // Besides making e_lfanew at 0x3C readable, this keeps n - 24 below from wrapping.
  if (n < 0x40) {
    k.description = "MS-DOS header cut short";
    return k;
  }
  uint32_t pe = Get32(d + 0x3C);
  // The 24 bytes are the signature (4) and the file header (20). The range tests must come before
  // the read at d + pe: with n = 512, the largest offset accepted is 488.
  if (pe < 0x40 || pe > n - 24 || Get32(d + pe) != 0x00004550) {
    k.description = "MS-DOS executable without a PE header inside the image";
    return k;
  }
  k.format = "PE";
  k.pe = true;
  unsigned machine = Get16(d + pe + 4);
  size_t optional = pe + 24;
  size_t optionalSize = Get16(d + pe + 20);
  // pe is at most n - 24, so n - optional cannot wrap; the two bytes are for Magic.
  if (optionalSize < 2 || optionalSize > n - optional) {
    k.description = "PE, optional header outside the image";
    return k;
  }
  unsigned magic = Get16(d + optional);
  if (machine == 0x8664 && magic == 0x20B) k.target = StubTarget::WindowsX64;
  if (machine == 0x14C && magic == 0x10B) k.target = StubTarget::WindowsX86;
  k.description = std::string(magic == 0x20B ? "PE32+" : magic == 0x10B ? "PE32" : "PE") +
                  ", machine " + Hex(machine);
  // The data directory starts later in PE32+ because some earlier fields are wider. The four bytes
  // before it count its entries, and the certificate table is entry 4, so five 8-byte entries must
  // be there: 112 + 40 = 152 bytes for PE32+, 136 for PE32. Otherwise both certificate fields stay
  // 0.
  size_t directory = magic == 0x20B ? 112 : 96;
  if ((magic == 0x20B || magic == 0x10B) && optionalSize >= directory + 5 * 8 &&
      Get32(d + optional + directory - 4) >= 5) {
    // Unlike the other directory entries, this one holds a file offset, not an address in the
    // loaded image.
    k.certificateOffset = Get32(d + optional + directory + 4 * 8);
    k.certificateBytes = Get32(d + optional + directory + 4 * 8 + 4);
  }
  return k;
}

}  // namespace

ImageKind DescribeImage(const uint8_t* d, size_t n) {
  if (n >= 4 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F') return DescribeElf(d, n);
  if (n >= 2 && d[0] == 'M' && d[1] == 'Z') return DescribePe(d, n);
  ImageKind k;
  k.format = "unknown";
  k.description = "neither an ELF nor a PE image";
  return k;
}

}  // namespace ovse
