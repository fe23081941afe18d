// The job of the dialog: making the folder, the extraction, running the configured command in
// TargetFolder, the waits for it (and for a named module, or for the user's "&Done"), the
// clean-up and the end of the dialog. The run owns its phase (job.phase); what the person sees
// of it, and the end of the dialog, go through the stub engine's events.
#pragma once

#include <stdint.h>

#include "../package/configuration.h"
#include "../platform/platform.h"
#include "job_state.h"

// At the dialog's initialisation: no run yet; the temporary folder's name is picked.
void BeginJob();
// "&Setup" in JobPhase::Idle: the whole run, from making the folder to the end of the dialog
// (or, when the folder cannot be made current, back to Idle with "&Setup" offered again).
void RunJob();
// "&Done" or "Cancel" was clicked: asks what the phase needs confirmed (the events' ask) and
// records a confirmed request in job.confirmed, which the run's waits act on. With no run
// going on, a Cancel ends the dialog at once; a "&Done" outside the "&Done" wait does nothing.
void TellJob(JobRequest request);

// Only after a successful extraction: makes TargetFolder current, runs the command and waits.
// True when the clean-up follows; false when the folder could not be made current (told;
// JobPhase::Idle again) or a confirmed Cancel leaves the folder as it is.
bool RunAndWait();
// Leaves TargetFolder for its parent and deletes it (unless keepFolder); with --keep, writes
// its path to standard output instead and leaves it as it is.
void CleanUpTargetFolder();
#ifdef OVSE_FAULT_SEAMS
// Test seam (the engine library only; the stub waits HolderWaitMs): how long the clean-up
// waits, in milliseconds, for programs that still use the folder when nobody can be asked.
extern uint32_t holderWaitMs;
#endif

// After a failed or aborted extraction: deletes what was extracted, without leaving the
// current folder (it was never changed into TargetFolder).
void DeleteAbortedExtraction();
