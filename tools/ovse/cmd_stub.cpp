// ovse stub -o FILE: the bare stub image, as every package starts.
#include <memory>

#include "commands.h"
#include "file_io.h"
#include "package_writer.h"

namespace ovse {

void AddStubCommand(CLI::App& app) {
  auto output = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("stub", "Write the bare stub image");
  cmd->add_option("-o,--output", *output, "File to write")->required();
  cmd->callback([output] {
    std::span<const uint8_t> image = EmbeddedStubImage();
    WriteFileAtomically(*output, image.data(), image.size(), 0755);
  });
}

}  // namespace ovse
