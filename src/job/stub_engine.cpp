// The stub's one engine and the extraction of its own archive.
#include "stub_engine.h"

#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "archive_walk.h"

WalkState walk;

uint16_t ExtractAll() {
  walk.packagePath = run.packagePath;
#ifndef _WIN32  // the Windows stubs do not check the room (archive_walk.cpp)
  walk.totalSize = sfxHeader.totalSize;
#endif
  return ExtractArchive(walk, sfxHeader.stubSize, sfxHeader.endRecordOffset);
}
