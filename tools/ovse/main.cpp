// ovse: builds self-extracting packages and inspects them. Each subcommand lives in its own
// cmd_NAME.cpp and runs from its callback; a Failure it throws becomes one line on standard
// error and exit status 1; a usage error (a UsageFailure among them) gives status 2.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "commands.h"
#include "entry_names.h"
#include "failure.h"

int main(int argc, char** argv) {
  CLI::App app{"ovse - build and inspect Orvane Self-Extractor packages"};
  app.set_version_flag("--version", std::string("ovse ") + OVSE_VERSION);
  app.require_subcommand(1);

  ovse::AddBuildCommand(app);
  ovse::AddInfoCommand(app);
  ovse::AddStubCommand(app);
  ovse::AddExtractCommand(app);
  ovse::AddListCommand(app);
  ovse::AddTestCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return app.exit(e);  // a subcommand's own exit status
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; a usage error prints its message and gets the
    // customary status 2 (CLI11's own codes differ per kind of error).
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const ovse::UsageFailure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ovse: %s\n", ovse::Printable(e.what()).c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    // Messages name files and entries: no name of theirs may reach the terminal raw.
    std::fprintf(stderr, "ovse: %s\n", ovse::Printable(e.what()).c_str());
    return 1;
  }
  return 0;
}
