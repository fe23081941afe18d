// ovse: builds self-extracting packages and inspects them.
#include <CLI/CLI.hpp>
#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"ovse - build and inspect Orvane Self-Extractor packages"};
  app.set_version_flag("--version", std::string("ovse ") + OVSE_VERSION);
  app.require_subcommand(1);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
