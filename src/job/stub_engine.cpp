// The stub's one engine and the extraction of its own archive.
#include "stub_engine.h"

#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "archive_walk.h"

WalkState walk;

uint16_t ExtractAll() {
  walk.packagePath = run.packagePath;
  walk.totalSize = sfxHeader.totalSize | static_cast<uint64_t>(sfxHeader.totalSizeHigh) << 32;
  return ExtractArchive(walk, sfxHeader.stubSize, sfxHeader.endRecordOffset);
}
