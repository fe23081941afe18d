// The platforms a package can be made for, the stub image ovse carries for each, and what an
// image is, read from its own headers (ELF or PE, and for which processor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovse {

enum class StubTarget { LinuxX64, WindowsX64, WindowsX86 };
constexpr StubTarget AllStubTargets[] = {StubTarget::LinuxX64, StubTarget::WindowsX64,
                                         StubTarget::WindowsX86};

const char* TargetName(StubTarget t);  // "linux-x64", "windows-x64", "windows-x86"
std::optional<StubTarget> ParseTarget(std::string_view name);
bool IsWindowsTarget(StubTarget t);

// The stub built into this ovse for the target; empty when ovse was built without it.
std::span<const uint8_t> EmbeddedStubImage(StubTarget t);
// The same, or a UsageFailure naming the target when this ovse has no such stub.
std::span<const uint8_t> RequireEmbeddedStub(StubTarget t);

// What the headers at the start of an image say it is.
struct ImageKind {
  std::optional<StubTarget> target;  // none: a format or processor no stub is made for
  std::string format;                // "ELF", "PE" or "unknown"
  std::string description;           // e.g. "PE32+, machine 0x8664" for one ovse has no target for
  bool pe = false;
  // PE only: the certificate table's entry of the data directory, (0, 0) when unsigned.
  uint32_t certificateOffset = 0, certificateBytes = 0;
};
ImageKind DescribeImage(const uint8_t* data, size_t n);

}  // namespace ovse
