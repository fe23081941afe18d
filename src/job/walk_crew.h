// The walk's crew (core/crew.h): members that decode, write, date, close and check whole
// entries while the walk reads on. The walk (the lead) keeps everything else: the records and
// their checks, the names, the folders, the in-use checks and questions, making each output
// file; it hands over the open file and where the entry's data lies (HandEntryToCrew in
// archive_walk.cpp).
#pragma once

#include "../core/crew.h"
#include "walk_record.h"

// Starts a crew of `size` members for the walk (size < 2: none, the walk works alone), each
// with a record and blocks of its own, sharing the walk's package handle, package path, mode
// (verifyOnly) and events. Returns the members started. The walk's packageHandle, packagePath and
// verifyOnly are set first.
unsigned StartWalkCrew(WalkState& lead, Crew& crew, unsigned size);
// Ends the walk's crew and gives back its members' records.
void EndWalkCrew(WalkState& lead);
// Deletes what stands in `folder` on the walk's crew, each of its entries (a file, or a folder
// with everything in it) a member's task, and waits until all are done. What a member cannot
// delete stays for the caller's own pass, which has the rules for what will not go.
void ClearFolderOnCrew(WalkState& lead, const char* folder);
