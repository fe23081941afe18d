// Runs the stub's own extraction engine on a package file from the tool: the same walk, data
// path and decoder, with the package opened as packageHandle and the archive offset taken
// from the package's header (the tool's own header is not the package's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "package_header.h"

namespace ovse {

struct PackageArchive {
  std::filesystem::path path;
  uint64_t fileBytes = 0;
  uint32_t archiveOffset = 0;  // stubSize, or 0 for a plain ZIP file
  // The walk's bound, as the stub knows it: the header's endRecordOffset, or for a plain ZIP
  // file the end record found in its tail; 0 when there is none.
  uint32_t endRecordOffset = 0;
  bool hasHeader = false;
  uint32_t stubCrc = 0;
  StubCrcState crcState = StubCrcState::Off;  // by the one rule of ReadPackageFront
  uint32_t computedStubCrc = 0;  // when crcState is Holds or Differs
};

// Finds the archive in a package, or accepts a plain ZIP file (starting with a ZIP record).
// Throws Failure when the file cannot be read or is neither.
PackageArchive LocatePackageArchive(const std::filesystem::path& package);

// List: every entry passed over as the stub's --list passes them, nothing read of their data
// or written: the walk's own checks of the records alone.
enum class EngineMode { Extract, Verify, List };

// Runs ExtractArchive into `targetFolder` (Extract) or through the null device (Verify).
// The engine's messages go to standard error; a progress line too when it is a terminal.
// Returns the engine's result: 0 done, 1 cancelled, 2 failed. `freshFolder`: the caller has
// just made `targetFolder`, so nothing in it is a file of anyone else's (no in-use lookup, and
// a created file's mode is known).
// `threads`: entries written at once by the engine's crew (1: the engine alone; 0: one a
// processor, at most CrewDefaultMost).
int RunEngine(const PackageArchive& archive, EngineMode mode, const std::string& targetFolder,
              bool freshFolder = false, unsigned threads = 1);
// The crew's size for a --threads value as the package takes it (0: the default).
unsigned CrewSize(unsigned threads);

struct EngineOutcome {
  int result;            // as RunEngine's
  std::string messages;  // the message boxes' texts, one a line, without the caption
};
// RunEngine with the engine's messages collected instead of written to standard error.
EngineOutcome RunEngineCollecting(const PackageArchive& archive, EngineMode mode,
                                  const std::string& targetFolder);

}  // namespace ovse
