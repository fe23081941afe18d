// The job's record, shared by every part of the job (the run in job.cpp, the folder's making
// and deletion in target_folder.cpp), and the two steps they all take: telling a failure and
// one pass of a wait.
#pragma once

#include <stdint.h>

// The phase of the run. Only the run (job.cpp) moves it on; the dialog reads it to know what
// "&Setup", "Cancel" and the meter's timer mean at the moment.
enum class JobPhase : uint8_t {
  Idle,            // no run: before "&Setup", or back after the folder could not be made current
  Extracting,      // from the extraction's start until the command starts
  CommandRunning,  // the command was started; its wait (and a named module's) runs
  AwaitingDone,    // waitMode: the command has ended, "&Done" is offered
  AwaitingPrograms,  // the clean-up waits for programs the command left that use the folder
  CleaningUp,      // the waits are over: the folder is being left and deleted
  Ended,           // the dialog was ended; nothing more happens
};

// What the person confirmed through the dialog's buttons.
enum class JobRequest : uint8_t { None, Done, Cancel };

// The waits run inside the dialog's "&Setup" handler and keep dispatching messages, so the
// dialog's "&Done" and "Cancel" run nested inside them: they only record a confirmed request
// (TellJob), and the run acts on it once the wait it ended is over.
struct JobState {
  JobPhase phase;
  JobRequest confirmed;  // cleared when a run starts
  bool keepFolder;       // never delete TargetFolder: it holds files the user still needs (never
                         // cleared)
};
extern JobState job;

// Tells a failure of the job (the events' tellFailure) and notes it in the exit status.
void ShowJobFailure(const char* text, unsigned type, bool overTopWindow = false);
// One pass of a wait loop: dispatch what is queued, then give the processor away briefly.
void WaitStep();
