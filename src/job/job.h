// The job after the extraction: running the configured command in TargetFolder, the waits for
// it (and for a named module, or for the user's "&Done"), and the clean-up.
#pragma once

#include <stdint.h>

#include "../package/configuration.h"
#include "../platform/platform.h"
#include "job_state.h"

enum class RunOutcome : uint8_t {
  FolderNotCurrent,  // the folder could not be made current (told); nothing to clean up
  DoneWaitOver,      // waitMode: the "&Done" wait ended; the nested handlers cleaned up or not
  CleanUpFollows,    // the caller cleans up now
  Cancelled,         // the user confirmed Cancel during the waits: the folder stays
};

// Only after a successful extraction.
RunOutcome RunAndWait();
// Leaves TargetFolder for its parent and deletes it (unless keepFolder); with --keep, writes
// its path to standard output instead and leaves it as it is.
void CleanUpTargetFolder();
// After a failed or aborted extraction: deletes what was extracted, without leaving the
// current folder (it was never changed into TargetFolder).
void DeleteAbortedExtraction();
