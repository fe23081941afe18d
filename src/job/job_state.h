// The job's record, shared by every part of the job (the run in job.cpp, the folder's making
// and deletion in target_folder.cpp), and the two steps they all take: telling a failure and
// one pass of a wait.
#pragma once

#include <stdint.h>

// The waits run inside the dialog's "&Setup" handler and keep dispatching messages, so the
// dialog's own "Cancel" and "&Done" handlers run nested inside them; these flags carry the
// job's state between the two.
struct JobState {
  bool commandRunning;  // the command was started and the clean-up has not begun
  bool waitingForDone;  // waitMode: the command has ended, "&Done" is awaited
  bool stopWaiting;     // the user confirmed Cancel: every wait loop ends
  bool dialogEnded;     // EndMainDialog was called
  bool keepFolder;      // never delete TargetFolder: it holds files the user still needs (never
                        // cleared)
};
extern JobState job;

// Tells a failure of the job (jobEvents.tellFailure) and notes it in the exit status.
void ShowJobFailure(const char* text, unsigned type, bool overTopWindow = false);
// One pass of a wait loop: dispatch what is queued, then give the processor away briefly.
void WaitStep();
