// The dialog's job from "&Setup" to the end of the dialog. What the person sees of it goes
// through the events of the stub's engine. Every wait is a loop of WaitStep and a test
// (KeepWaiting): the nested dialog handlers end a wait only through job.confirmed (TellJob),
// and what a confirmed request leads to is decided here, in RunJob and RunAndWait, after the
// wait it ended.
#include "job.h"

#include "../core/data_path.h"
#include "../core/events.h"
#include "../package/dialog_ids.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "../platform/window.h"
#include "archive_walk.h"
#include "stub_engine.h"
#include "target_folder.h"
#include "walk_crew.h"

namespace {

constexpr uint32_t ModuleFirstLookMs = 10000;

}  // namespace

#ifdef OVSE_FAULT_SEAMS
uint32_t holderWaitMs = HolderWaitMs;
#else
constexpr uint32_t holderWaitMs = HolderWaitMs;
#endif

namespace {

// Every wait ends when the person confirmed a request or the run was asked to end (a signal, a
// lost display).
bool KeepWaiting() { return job.confirmed == JobRequest::None && !plat::EndRequested(); }

// The end of every run: a confirmed Cancel counts as cancelled, and the dialog ends, leaving
// `status` (when given) on its status line.
void EndRun(const char* status) {
  if (job.confirmed == JobRequest::Cancel) NoteExitStatus(ExitCancelled);
  job.phase = JobPhase::Ended;
  EventsOf(walk).endDialog(status);
}

// Waits for the module named in the header: first under its own name for up to ten seconds,
// then once under the name with ".EXE" behind it; then for as long as that module runs.
void WaitForNamedModule() {
  char name[16];
  unsigned n = 0;
  for (; n < SfxWaitModuleBytes - 1 && sfxHeader.waitModule[n]; ++n) name[n] = sfxHeader.waitModule[n];
  name[n] = 0;
  if (n == 0) return;

  uint32_t t0 = plat::GetTickCount();
  plat::HMODULE module = 0;
  while (plat::GetTickCount() - t0 < ModuleFirstLookMs) {
    module = plat::GetModuleHandle(name);
    if (module || !KeepWaiting()) break;
    WaitStep();
  }
  if (!module) {
    plat::lstrcat(name, ".EXE");
    module = plat::GetModuleHandle(name);
  }
  if (module)
    while (plat::GetModuleUsage(module) > 0 && KeepWaiting()) WaitStep();
}

// Waits while programs that the command left running (an installer its bootstrapper started)
// still use the folder: while a person can cancel, until they end; else for holderWaitMs.
// False when the folder stays: Cancel was confirmed (its question said so), or the programs
// outlived the wait (told, with the reason). An end request ends the wait, and the folder goes.
bool WaitForHolders() {
  if (plat::FolderHolder(TargetFolder) == 0) return true;
  job.phase = JobPhase::AwaitingPrograms;
  job.confirmed = JobRequest::None;  // a "&Done" confirmed before does not end this wait
  EventsOf(walk).showCleanUpStatus(MsgWaitingForPrograms);
  const bool bounded = !plat::CanAsk();
  const uint32_t t0 = plat::GetTickCount();
  uint32_t looked = t0;
  while (KeepWaiting()) {
    uint32_t now = plat::GetTickCount();
    if (now - looked >= HolderLookMs) {
      looked = now;
      if (plat::FolderHolder(TargetFolder) == 0) break;
      if (bounded && now - t0 >= holderWaitMs) {
        char kept[KeptFolderTextBytes];
        EventsOf(walk).tellFailure(KeptFolderText(kept, MsgFolderStays, MessageText(MsgProgramsStillRun)),
                                   plat::MB_ICONHAND, false);
        return false;
      }
    }
    WaitStep();
  }
  job.phase = JobPhase::CleaningUp;
  return job.confirmed != JobRequest::Cancel;
}

}  // namespace

void BeginJob() {
  job.phase = JobPhase::Idle;
  PickTemporaryName();
}

void RunJob() {
  job.confirmed = JobRequest::None;
  if (!PrepareTargetFolder()) return;  // told; only "Cancel" and "&About" act now

  job.phase = JobPhase::Extracting;
  EventsOf(walk).showExtracting(true);
  walk.dataPath.bytesDone = 0;
  walk.dataPath.progressMark = 0;
  uint16_t result = ExtractAll();
  EventsOf(walk).showExtracting(false);
  if (result != 0) {  // failed (told) or aborted by the person
    NoteExitStatus(ExitCancelled);
    DeleteAbortedExtraction();
    EndWalkCrew(walk);
    EndRun(MessageText(MsgUnzipAborted));
    return;
  }

  if (RunAndWait()) CleanUpTargetFolder();
  EndWalkCrew(walk);
  if (job.phase == JobPhase::Idle)  // the dialog stays over the extracted files
    EventsOf(walk).offerSetupAgain();
  else
    EndRun(nullptr);
}

void TellJob(JobRequest request) {
  constexpr unsigned Question = plat::MB_YESNO | plat::MB_ICONQUESTION;
  // The Cancel questions leave the files where they are, default to No and say where that is.
  char kept[KeptFolderTextBytes];
  const char* question = nullptr;
  unsigned type = Question | plat::MB_DEFBUTTON2;
  if (job.phase == JobPhase::AwaitingDone && request == JobRequest::Done) {
    question = MessageText(MsgConfirmDone);
    type = Question;
  } else if (request == JobRequest::Done) {
    return;  // "&Setup" starts a run only in Idle (RunJob), and is "&Done" only in its wait
  } else if (job.phase == JobPhase::CommandRunning) {
    question = KeptFolderText(kept, MsgStillRunning, nullptr);
  } else if (job.phase == JobPhase::AwaitingDone || job.phase == JobPhase::AwaitingPrograms) {
    question = KeptFolderText(kept, MsgCancelWhileWaiting, nullptr);
  }
  if (question && EventsOf(walk).ask(walk, question, type) != plat::IDYES) return;  // nothing changes
  job.confirmed = request;
  if (job.phase == JobPhase::Idle) EndRun(nullptr);  // no run to act on it
}

bool RunAndWait() {
  // Asked to end during the extraction's last blocks: the command is not started.
  if (!KeepWaiting()) return true;
  if (TargetFolder[0] != 0 && FsChangeFolder(TargetFolder) == -1) {
    ShowJobFailure(MessageText(MsgChangeFolderFailed), plat::MB_OK);
    job.phase = JobPhase::Idle;  // "&Setup" may run the job again into the same folder
    return false;
  }
  // The files stay when there is nothing to run or it cannot start: the message says where.
  char kept[KeptFolderTextBytes];
  if (runCommand[0] == 0) {
    ShowJobFailure(KeptFolderText(kept, MsgNoCommand, nullptr), plat::MB_ICONHAND);
    job.keepFolder = true;
    return true;
  }
  plat::HMODULE instance = plat::WinExec(runCommand, plat::SW_SHOWNORMAL);
  if (instance < 32) {
    ShowJobFailure(KeptFolderText(kept, MsgCouldNotRun, plat::SystemErrorText()), plat::MB_ICONHAND);
    job.keepFolder = true;
    return true;
  }

  job.phase = JobPhase::CommandRunning;
  while (plat::GetModuleUsage(instance) > 0 && KeepWaiting()) WaitStep();
  if (job.confirmed == JobRequest::None) {
    int status = plat::GetModuleExitStatus(instance);
    if (status > 0) NoteExitStatus(status);
  }

  if (run.waitMode) {
    // Entered even after a Cancel confirmed during the command's run, and left at once.
    if (!plat::EndRequested()) {
      job.phase = JobPhase::AwaitingDone;
      EventsOf(walk).awaitDone();
      while (KeepWaiting()) WaitStep();
    }
  } else if ((sfxHeader.flags & WaitForModuleFlag) != 0) {
    WaitForNamedModule();
  }
  if (job.confirmed == JobRequest::Cancel) return false;  // the folder stays, as the question said
  // Asked to end: the command's group (what the command left running, too) is told and given
  // a few seconds before the folder goes, as at the job's end.
  if (job.confirmed == JobRequest::None && plat::EndRequested()) plat::EndCommand(instance);
  return true;
}

void CleanUpTargetFolder() {
  job.phase = JobPhase::CleaningUp;
  if (run.options & OptionKeep) {  // --keep: the folder stays, and standard output says where
    char kept[KeptFolderTextBytes];
    plat::WriteOutputLine(KeptFolderText(kept, MsgFolderStays, nullptr));
    return;
  }
  if (!WaitForHolders()) return;
  plat::wsprintf(run.formatBuffer, FormatBufferBytes, "%s\\..", TargetFolder);
  // Nothing is deleted from inside it.
  if (FsChangeFolder(run.formatBuffer) == -1) return DeleteTargetFolder(lastDosError ? lastDosError : 1);
  FsShortPath(TargetFolder, TargetFolder);
  EventsOf(walk).showCleanUpStatus(MsgDeletingTemp);
  if (!job.keepFolder) ClearFolderOnCrew(walk, TargetFolder);
  DeleteTargetFolder(0);
}

void DeleteAbortedExtraction() {
  FsShortPath(TargetFolder, TargetFolder);
  if (!job.keepFolder) ClearFolderOnCrew(walk, TargetFolder);
  DeleteTargetFolder(0);
}
