// The walk's crew: its members made and given back.
#include "walk_crew.h"

#include "../platform/fileio.h"
#include "archive_walk.h"

namespace {

// A member's record and its three blocks, in one allocation.
constexpr size_t MemberBytes = sizeof(WalkState) + 2 * DataBufferBytes + SlidingWindowBytes;

void WriteHandedEntry(Engine& member) { WriteEntryData(static_cast<WalkState&>(member)); }

// Calls `visit` with each entry of the folder `path` written behind it into `inside` (both
// PathBufferBytes), "." and ".." passed over; a name that does not fit cannot be reached and
// is passed over too (it stays, for the clean-up's own pass to tell).
void ForEachEntry(const char* path, char* inside, void (*visit)(char* inside, void* context), void* context) {
  unsigned n = plat::lstrlen(path);
  if (n + 5 >= PathBufferBytes) return;
  plat::lstrcpy(inside, path);
  plat::lstrcpy(inside + n, "\\*.*");
  FindRecord record;
  if (FsFindFirst(inside, SearchAttributes, &record) != 0) return;
  do {
    const char* name = record.name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (n + 1 + plat::lstrlen(name) > PathChars) continue;
    plat::lstrcpy(inside + n + 1, name);
    visit(inside, context);
  } while (FsFindNext(&record) == 0);
  FsFindClose(&record);
}

// `path` and everything in it, as far as it goes; nothing is told (the clean-up's own pass
// comes behind).
void DeleteQuietly(char* path, void* = nullptr) {
  if (FsDeleteFile(path) == 0) return;  // a file, or a link: the entry itself
  char inside[PathBufferBytes];
  ForEachEntry(path, inside, DeleteQuietly, nullptr);
  FsRemoveFolder(path);
}

void DeleteHandedTree(Engine& member) { DeleteQuietly(static_cast<WalkState&>(member).EntryPathAnsi); }

// The entry at `path` handed to an idle member of the lead's crew, for DeleteHandedTree.
void HandOutEntry(char* path, void* lead) {
  WalkState& w = *static_cast<WalkState*>(lead);
  WalkState& m = static_cast<WalkState&>(IdleMemberQuietly(w));
  plat::lstrcpy(m.EntryPathAnsi, path);
  HandOut(w, m);
}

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
    m.verifyOnly = lead.verifyOnly;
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

void ClearFolderOnCrew(WalkState& lead, const char* folder) {
  Crew* crew = lead.crew;
  if (!plat::CrewThreads || !crew) return;
  crew->work = DeleteHandedTree;
  char inside[PathBufferBytes];
  ForEachEntry(folder, inside, HandOutEntry, &lead);
  AwaitCrewQuietly(lead);
  crew->work = WriteHandedEntry;
}
