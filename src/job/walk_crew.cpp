// The walk's crew: its members made and given back.
#include "walk_crew.h"

#include "archive_walk.h"

namespace {

// A member's record and its three blocks, in one allocation.
constexpr size_t MemberBytes = sizeof(WalkState) + 2 * DataBufferBytes + SlidingWindowBytes;

void WriteHandedEntry(Engine& member) { WriteEntryData(static_cast<WalkState&>(member)); }

}  // namespace

unsigned StartWalkCrew(WalkState& lead, Crew& crew, unsigned size) {
  if (!plat::CrewThreads || size < 2) return 0;
  if (size > CrewMost) size = CrewMost;
  Engine* members[CrewMost];
  unsigned made = 0;
  for (; made < size; ++made) {
    auto* block = static_cast<uint8_t*>(plat::GlobalAlloc(plat::GMEM_ZEROINIT, MemberBytes));
    if (!block) break;
    WalkState& m = *reinterpret_cast<WalkState*>(block);  // zero-filled, as a fresh record
    m.InputBuffer = block + sizeof(WalkState);
    m.OutputBuffer = m.InputBuffer + DataBufferBytes;
    m.SlidingWindow = m.OutputBuffer + DataBufferBytes;
    m.packageHandle = lead.packageHandle;
    m.packagePath = lead.packagePath;
    m.outputSinkPath = lead.outputSinkPath;
    m.events = lead.events;
    members[made] = &m;
  }
  unsigned started = StartCrew(crew, lead, members, made, WriteHandedEntry);
  for (unsigned i = started; i < made; ++i) plat::GlobalFree(members[i]);
  return started;
}

void EndWalkCrew(WalkState& lead) {
  Crew* crew = lead.crew;
  if (!plat::CrewThreads || !crew) return;
  unsigned size = crew->size;
  EndCrew(lead);
  for (unsigned i = 0; i < size; ++i) plat::GlobalFree(crew->members[i]);
}
