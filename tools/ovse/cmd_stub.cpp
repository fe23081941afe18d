// ovse stub -o FILE [--target T]: the front every package for T starts with, as a package
// assembled by hand needs it: the stub image (for Windows with the resources ovse build would
// give it: manifest, icon, a version resource from the defaults) and its resource block (fonts,
// message table) behind it, the header's resourceOffset set.
#include <filesystem>
#include <memory>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "file_io.h"
#include "le_bytes.h"
#include "package/sfx_header.h"
#include "package_header.h"
#include "resource_block.h"
#include "stub_targets.h"
#include "windows_resources.h"

namespace ovse {

void AddStubCommand(CLI::App& app) {
  struct Args {
    std::string output;
    std::string target = "linux-x64";
  };
  auto a = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand("stub", "Write the stub image with its resource block");
  cmd->add_option("-o,--output", a->output, "File to write")->required();
  cmd->add_option("--target", a->target, "Platform of the stub: linux-x64|windows-x64|windows-x86")
      ->check(CLI::IsMember({"linux-x64", "windows-x64", "windows-x86"}))
      ->capture_default_str();
  cmd->callback([a] {
    StubTarget target = *ParseTarget(a->target);
    std::span<const uint8_t> image = RequireEmbeddedStub(target);
    std::vector<uint8_t> front(image.begin(), image.end());
    if (IsWindowsTarget(target)) {
      PackageIdentity identity;
      identity.fileName = std::filesystem::path(a->output).filename().string();
      front = WithPackageResources(image, identity);
    }
    std::optional<size_t> at = FindMarker(front.data(), front.size());
    if (!at || *at + SfxHeaderBytes > front.size()) throw Failure("the stub image has no package header");
    Put32(&front[*at + SfxResourceOffsetOffset], AppendResourceBlock(front, ResourceBlockFor(target)));
    WriteFileAtomically(a->output, front.data(), front.size(), 0755);
  });
}

}  // namespace ovse
