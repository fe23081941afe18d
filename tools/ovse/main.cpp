// ovse: builds self-extracting packages and inspects them. Each subcommand lives in its own
// cmd_NAME.cpp and runs from its callback; a Failure it throws becomes one line on standard
// error and exit status 1; a usage error (an unknown command or a UsageFailure among them)
// gives status 2.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <exception>

#include "commands.h"
#include "entry_names.h"
#include "failure.h"

namespace {

// Edits (insertions, deletions, substitutions) that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word that is not an option names the subcommand; CLI11 would take an unknown one
// for a stray argument and say only that a subcommand is required. Returns true when it is
// unknown (the message is written).
bool RefuseUnknownCommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return false;
  const std::string word = argv[1];
  std::string names, closest;
  size_t best = 3;  // at most two edits away counts as a likely slip
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == word) return false;
    names += (names.empty() ? "" : ", ") + sub->get_name();
    size_t d = EditDistance(word, sub->get_name());
    if (d < best) best = d, closest = sub->get_name();
  }
  std::fprintf(stderr, "ovse: unknown command '%s'\n", ovse::Printable(word).c_str());
  if (!closest.empty()) std::fprintf(stderr, "Did you mean '%s'?\n", closest.c_str());
  std::fprintf(stderr, "The commands are %s; run 'ovse --help' for more.\n", names.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ovse - build and inspect Orvane Self-Extractor packages"};
  app.set_version_flag("--version", std::string("ovse ") + OVSE_VERSION);
  app.require_subcommand(1);
  // A usage error reads like every other message of the tool, and points at the help of the
  // subcommand it concerns.
  app.failure_message([](const CLI::App* top, const CLI::Error& e) {
    std::string help = "ovse --help";
    for (const CLI::App* sub : top->get_subcommands()) help = "ovse " + sub->get_name() + " --help";
    return "ovse: " + std::string(e.what()) + "\nRun '" + help + "' for more information.\n";
  });

  ovse::AddBuildCommand(app);
  ovse::AddInfoCommand(app);
  ovse::AddStubCommand(app);
  ovse::AddExtractCommand(app);
  ovse::AddListCommand(app);
  ovse::AddTestCommand(app);

  if (RefuseUnknownCommand(app, argc, argv)) return 2;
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
