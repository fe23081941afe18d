// The targets ovse builds for: the stub image carried for each (or a clear refusal when this
// ovse was built without it), and what an image is by its own headers (ELF or PE, which
// processor), on which `ovse info` names a package's target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "package_header.h"
#include "stub_targets.h"

namespace {

using ovse::StubTarget;

// Checks that targets, names, embedded stubs and image headers all agree with one another. Two
// tests walk AllStubTargets and turn each target into its name or its image and back, so a newly
// listed target is covered without a new case. The last test goes from raw bytes to a target, with
// altered copies of the embedded Linux stub as ELF samples and headers laid out by Pe as PE
// samples.
TEST(StubTargets, NamesRoundTripAndUnknownNamesAreNotTargets) {
  for (StubTarget t : ovse::AllStubTargets) {
    ASSERT_TRUE(ovse::ParseTarget(ovse::TargetName(t))) << ovse::TargetName(t);
    EXPECT_EQ(*ovse::ParseTarget(ovse::TargetName(t)), t);
  }
  // Near misses: a system without a processor, a capital letter, a trailing space. Parsing neither
  // trims nor folds case.
  for (const char* name : {"", "linux", "windows", "Windows-x64", "windows-arm64", "linux-x64 "})
    EXPECT_FALSE(ovse::ParseTarget(name)) << '"' << name << '"';
  EXPECT_FALSE(ovse::IsWindowsTarget(StubTarget::LinuxX64));
  EXPECT_TRUE(ovse::IsWindowsTarget(StubTarget::WindowsX64));
  EXPECT_TRUE(ovse::IsWindowsTarget(StubTarget::WindowsX86));
}

TEST(StubTargets, EachEmbeddedStubIsAPackageStubForItsTargetOrIsRefusedByName) {
  ASSERT_FALSE(ovse::EmbeddedStubImage(StubTarget::LinuxX64).empty()) << "the Linux stub is always built in";
  for (StubTarget t : ovse::AllStubTargets) {
    SCOPED_TRACE(ovse::TargetName(t));
    std::span<const uint8_t> image = ovse::EmbeddedStubImage(t);
    // An empty image means this build lacks the stub. RequireEmbeddedStub must then throw, and the
    // failure below is reached only if it returns instead.
    if (image.empty()) {
      try {
        ovse::RequireEmbeddedStub(t);
        ADD_FAILURE() << "an empty stub was handed out";
      } catch (const ovse::UsageFailure& f) {
        EXPECT_EQ(std::string(f.what()),
                  std::string("target ") + ovse::TargetName(t) +
                      ": not built into this ovse (it was built without that stub); "
                      "give a stub image with --stub FILE");
      }
      continue;
    }
    // Compares addresses, not contents: both calls must hand out the same bytes in memory.
    EXPECT_EQ(ovse::RequireEmbeddedStub(t).data(), image.data());
    ovse::ImageKind kind = ovse::DescribeImage(image.data(), image.size());
    ASSERT_TRUE(kind.target) << kind.description;
    EXPECT_EQ(*kind.target, t);
    EXPECT_TRUE(ovse::FindMarker(image.data(), image.size())) << "carries the package header";
  }
}

// A PE image's headers: e_lfanew 0x80, "PE\0\0", machine, SizeOfOptionalHeader, magic.
std::vector<uint8_t> Pe(uint16_t machine, uint16_t magic, uint16_t optionalSize = 240) {
  // Fields not set below read as zero. The default optional header starts at 0x98 (152) and ends
  // at 152 + 240 = 392, well inside the 1024 bytes.
  std::vector<uint8_t> d(1024, 0);
  d[0] = 'M';
  d[1] = 'Z';
  d[0x3C] = 0x80;
  d[0x80] = 'P';
  d[0x81] = 'E';
  // Fields are stored low byte first, so 0x8664 becomes 64 86.
  d[0x84] = static_cast<uint8_t>(machine);
  d[0x85] = static_cast<uint8_t>(machine >> 8);
  d[0x94] = static_cast<uint8_t>(optionalSize);
  d[0x95] = static_cast<uint8_t>(optionalSize >> 8);
  d[0x98] = static_cast<uint8_t>(magic);
  d[0x99] = static_cast<uint8_t>(magic >> 8);
  return d;
}

TEST(DescribeImage, TellsTheTargetFromTheHeadersAndNothingElse) {
  std::span<const uint8_t> own = ovse::EmbeddedStubImage(StubTarget::LinuxX64);
  std::vector<uint8_t> elf(own.begin(), own.end());
  std::vector<uint8_t> arm = elf;
  arm[18] = 183;  // e_machine AArch64
  arm[19] = 0;
  std::vector<uint8_t> elf32 = elf;
  // Byte 4 is the ELF class, and 1 means 32-bit. The machine stays 62, so the class alone must
  // cost this image its target.
  elf32[4] = 1;
  std::vector<uint8_t> lost = Pe(0x8664, 0x20B);
  // The two bytes make 0xFFF0, offset 65520 in an image of 1024 bytes.
  lost[0x3C] = 0xF0;  // e_lfanew far behind the image
  lost[0x3D] = 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    std::optional<StubTarget> target;
    const char* format;
    const char* description;  // nullptr: not checked
  };
  // A PE target needs machine and magic to agree: 0x8664 with magic 0x10B is still described, but
  // names no target.
  const Case cases[] = {
      {"the Linux stub", elf, StubTarget::LinuxX64, "ELF", "ELF64, machine 62"},
      {"ELF for AArch64", arm, std::nullopt, "ELF", "ELF64, machine 183"},
      {"32-bit ELF", elf32, std::nullopt, "ELF", "ELF32, machine 62"},
      {"PE32+ x64", Pe(0x8664, 0x20B), StubTarget::WindowsX64, "PE", "PE32+, machine 0x8664"},
      {"PE32 x86", Pe(0x14C, 0x10B), StubTarget::WindowsX86, "PE", "PE32, machine 0x14c"},
      {"x64 machine with a PE32 header", Pe(0x8664, 0x10B), std::nullopt, "PE", "PE32, machine 0x8664"},
      {"ARM64", Pe(0xAA64, 0x20B), std::nullopt, "PE", "PE32+, machine 0xaa64"},
      {"optional header past the end", Pe(0x8664, 0x20B, 0xFFFF), std::nullopt, "PE", nullptr},
      {"e_lfanew past the end", lost, std::nullopt, "MS-DOS", nullptr},
      {"two bytes of MZ", {'M', 'Z'}, std::nullopt, "MS-DOS", "MS-DOS header cut short"},
      {"a shell script", {'#', '!', '/', 'b', 'i', 'n'}, std::nullopt, "unknown", nullptr},
      {"nothing", {}, std::nullopt, "unknown", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For the empty case the size is 0 and data() may be null.
    ovse::ImageKind k = ovse::DescribeImage(c.image.data(), c.image.size());
    EXPECT_EQ(k.target, c.target);
    EXPECT_EQ(k.format, c.format);
    if (c.description) {
      EXPECT_EQ(k.description, c.description);
    }
    EXPECT_EQ(k.certificateBytes, 0u) << "none of them is signed";
  }
}

}  // namespace
