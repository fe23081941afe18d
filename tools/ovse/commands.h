// The subcommands of ovse; each file cmd_NAME.cpp registers its own with the application.
#pragma once

#include <CLI/CLI.hpp>

namespace ovse {

void AddBuildCommand(CLI::App& app);
void AddInfoCommand(CLI::App& app);
void AddStubCommand(CLI::App& app);
void AddExtractCommand(CLI::App& app);
void AddListCommand(CLI::App& app);
void AddTestCommand(CLI::App& app);

}  // namespace ovse
