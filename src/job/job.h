// The job after the extraction: running the configured command in TargetFolder, the waits for
// it (and for a named module, or for the user's "&Done"), and the clean-up.
//
// The waits run inside the dialog's "&Setup" handler and keep dispatching messages, so the
// dialog's own "Cancel" and "&Done" handlers run nested inside them; these flags carry the
// job's state between the two.
#pragma once

#include <stdint.h>

#include "../package/configuration.h"
#include "../platform/platform.h"

struct JobState {
  bool commandRunning;  // the command was started and the clean-up has not begun
  bool waitingForDone;  // waitMode: the command has ended, "&Done" is awaited
  bool stopWaiting;     // the user confirmed Cancel: every wait loop ends
  bool dialogEnded;     // EndMainDialog was called
  bool keepFolder;      // never delete TargetFolder: it holds files the user still needs (never
                        // cleared)
};
extern JobState job;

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

// Tells a failure of the job (the events' tellFailure) and notes it in the exit status.
void ShowJobFailure(const char* text, unsigned type, bool overTopWindow = false);
// One pass of a wait loop: dispatch what is queued, then give the processor away briefly.
void WaitStep();
