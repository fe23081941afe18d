// The stub's one engine and the extraction of its own archive.
#include "stub_engine.h"

#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "archive_walk.h"
#include "walk_crew.h"

WalkState walk;

uint16_t ExtractAll() {
  walk.packagePath = run.packagePath;
  walk.totalSize = sfxHeader.totalSize | static_cast<uint64_t>(sfxHeader.totalSizeHigh) << 32;
  // The crew: --threads, else one member a processor up to CrewDefaultMost; a listing writes
  // nothing and needs none. It stays for the clean-up, which deletes on it too, and the job
  // ends it (EndWalkCrew).
  static Crew crew;
  unsigned threads = run.threads;
  if (threads == 0) threads = plat::CrewThreads ? plat::UsableProcessors() : 1;
  if (run.threads == 0 && threads > CrewDefaultMost) threads = CrewDefaultMost;
  if (!walk.listOnly && !walk.crew) StartWalkCrew(walk, crew, threads);
  return ExtractArchive(walk, sfxHeader.stubSize, sfxHeader.endRecordOffset);
}
