// The stub's one engine: its walk's record in static storage (no heap), reporting to the
// dialog's events. The job, the dialog and the start-up reach it here; the walk itself is
// handed whichever record it works on.
#pragma once

#include <stdint.h>

#include "walk_record.h"

extern WalkState walk;

// Extracts the package's own archive (at sfxHeader's stubSize, its end record where the
// header says) into walk.TargetFolder, naming the package by run.packagePath; ExtractArchive's
// results. The walk's crew (walk_crew.h) is started for it and left for the clean-up: whoever
// calls this ends it (EndWalkCrew).
uint16_t ExtractAll();
