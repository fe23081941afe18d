// ovse extract PACKAGE [-d DIR] and ovse test PACKAGE: the stub's own engine writes every
// entry under DIR, or reads every entry and checks its CRC-32 without writing anything.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "engine_session.h"
#include "entry_names.h"
#include "failure.h"
#include "platform/limits.h"

namespace ovse {
namespace {

namespace fs = std::filesystem;

// The folder `extract` makes when none is given: the package's name without its extension,
// beside it; it must not exist yet, so that nothing of the user's is overwritten unasked.
fs::path DefaultFolder(const fs::path& package) {
  fs::path folder = package.parent_path() / package.stem();
  if (folder == package) folder += ".d";  // a name without an extension
  return folder;
}

int Extract(const fs::path& package, const std::string& dir, unsigned threads) {
  PackageArchive archive = LocatePackageArchive(package);
  fs::path folder = dir.empty() ? DefaultFolder(package) : fs::path(dir);
  std::error_code ec;
  bool made = false;  // by this run, so empty
  if (dir.empty()) {
    if (fs::exists(fs::symlink_status(folder)))
      throw Failure(folder.string() + " exists already; name a folder with -d");
    if (!fs::create_directory(folder, ec)) throw Failure(folder.string() + ": " + ec.message());
    made = true;
  } else if (!fs::is_directory(folder)) {
    made = fs::create_directories(folder, ec);
    if (ec) throw Failure(folder.string() + ": " + ec.message());
  }
  int result = RunEngine(archive, EngineMode::Extract, folder.lexically_normal().string(), made, threads);
  if (result != 0) {
    std::fprintf(stderr, "ovse: extraction %s; %s holds what was written\n",
                 result == 1 ? "cancelled" : "failed", Printable(folder.string()).c_str());
    return 1;
  }
  return 0;
}

int Test(const fs::path& package, unsigned threads) {
  PackageArchive archive = LocatePackageArchive(package);
  bool stubOk = archive.crcState == StubCrcState::Off || archive.crcState == StubCrcState::Holds;
  if (archive.crcState == StubCrcState::Differs)
    std::fprintf(stderr, "ovse: %s: the stub's CRC is %08x, its header says %08x\n",
                 Printable(package.string()).c_str(), archive.computedStubCrc, archive.stubCrc);
  else if (!stubOk)
    std::fprintf(stderr, "ovse: %s: the stub's CRC cannot be computed: stubSize lies beyond the front\n",
                 Printable(package.string()).c_str());
  int result = RunEngine(archive, EngineMode::Verify, ".", false, threads);
  if (result != 0 || !stubOk) {
    std::fprintf(stderr, "ovse: %s: damaged\n", Printable(package.string()).c_str());
    return 1;
  }
  std::printf("%s: every entry's CRC-32 holds\n", Printable(package.string()).c_str());
  return 0;
}

// --threads N, as the package takes it: entries written at once, 1 to CrewMost.
void AddThreadsOption(CLI::App* cmd, unsigned& threads) {
  cmd->add_option("--threads", threads,
                  "entries written at once (1: one after another; default: one a processor, at most " +
                      std::to_string(CrewDefaultMost) + ")")
      ->check(CLI::Range(1u, CrewMost));
}

}  // namespace

void AddExtractCommand(CLI::App& app) {
  auto* cmd = app.add_subcommand("extract", "Extract a package (or a ZIP file) with the stub's engine");
  static std::string package, dir;
  cmd->add_option("PACKAGE", package, "the package")->required();
  cmd->add_option("-d,--dir", dir, "the folder to extract into (default: a new folder named after the package)");
  static unsigned threads = 0;
  AddThreadsOption(cmd, threads);
  cmd->callback([] {
    int status = Extract(package, dir, threads);
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

void AddTestCommand(CLI::App& app) {
  auto* cmd = app.add_subcommand("test", "Check every entry's CRC-32 without writing a file");
  static std::string package;
  cmd->add_option("PACKAGE", package, "the package")->required();
  static unsigned threads = 0;
  AddThreadsOption(cmd, threads);
  cmd->callback([] {
    int status = Test(package, threads);
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

}  // namespace ovse
