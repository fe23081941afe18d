// ovse stub -o FILE [--target T]: the bare stub image, as every package for T starts.
#include <memory>

#include "commands.h"
#include "file_io.h"
#include "stub_targets.h"

namespace ovse {

void AddStubCommand(CLI::App& app) {
  struct Args {
    std::string output;
    std::string target = "linux-x64";
  };
  auto a = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand("stub", "Write the bare stub image");
  cmd->add_option("-o,--output", a->output, "File to write")->required();
  cmd->add_option("--target", a->target, "Platform of the stub: linux-x64|windows-x64|windows-x86")
      ->check(CLI::IsMember({"linux-x64", "windows-x64", "windows-x86"}))
      ->capture_default_str();
  cmd->callback([a] {
    std::span<const uint8_t> image = RequireEmbeddedStub(*ParseTarget(a->target));
    WriteFileAtomically(a->output, image.data(), image.size(), 0755);
  });
}

}  // namespace ovse
