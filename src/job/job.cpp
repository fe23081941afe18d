// Running the configured command and waiting for it, the wait for "&Done" and the clean-up.
// What the person sees of it goes through the events of the stub's engine. Every wait is a loop of WaitStep and a test: the nested dialog handlers end a wait
// only through stopWaiting and waitingForDone.
#include "job.h"

#include "../core/events.h"
#include "../package/dialog_ids.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "stub_engine.h"
#include "target_folder.h"

JobState job;

namespace {

constexpr uint32_t ModuleFirstLookMs = 10000;
constexpr unsigned WaitPauseMs = 10;

// Every wait ends when the person confirmed Cancel or the run was asked to end (a signal, a
// lost display).
bool KeepWaiting() { return !job.stopWaiting && !plat::EndRequested(); }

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

}  // namespace

void WaitStep() {
  EventsOf(walk).pumpMessages();
  plat::YieldProcessor(WaitPauseMs);
}

void ShowJobFailure(const char* text, unsigned type, bool overTopWindow) {
  EventsOf(walk).tellFailure(text, type, overTopWindow);
  NoteExitStatus(ExitFailureShown);
}

RunOutcome RunAndWait() {
  // Asked to end during the extraction's last blocks: the command is not started.
  if (plat::EndRequested()) return RunOutcome::CleanUpFollows;
  if (TargetFolder[0] != 0 && FsChangeFolder(TargetFolder) == -1) {
    ShowJobFailure(MessageText(MsgChangeFolderFailed), plat::MB_OK);
    return RunOutcome::FolderNotCurrent;
  }
  // The files stay when there is nothing to run or it cannot start: the message says where.
  char kept[KeptFolderTextBytes];
  if (runCommand[0] == 0) {
    ShowJobFailure(KeptFolderText(kept, MsgNoCommand, nullptr), plat::MB_ICONHAND);
    job.keepFolder = true;
    return RunOutcome::CleanUpFollows;
  }
  plat::HMODULE instance = plat::WinExec(runCommand, plat::SW_SHOWNORMAL);
  if (instance < 32) {
    ShowJobFailure(KeptFolderText(kept, MsgCouldNotRun, plat::SystemErrorText()), plat::MB_ICONHAND);
    job.keepFolder = true;
    return RunOutcome::CleanUpFollows;
  }

  job.commandRunning = true;
  job.stopWaiting = false;
  while (plat::GetModuleUsage(instance) > 0 && KeepWaiting()) WaitStep();
  if (!job.stopWaiting) {
    int status = plat::GetModuleExitStatus(instance);
    if (status > 0) NoteExitStatus(status);
  }

  if (run.waitMode) {
    if (!plat::EndRequested()) {
      job.waitingForDone = true;
      EventsOf(walk).awaitDone();
      while (job.waitingForDone && KeepWaiting()) WaitStep();
      // Ended by "&Done" or "Cancel", whose handlers cleaned up or not; only an end request
      // leaves the clean-up to the caller. waitingForDone stays set until the dialog ends,
      // so that a "&Done" click still queued only asks.
      if (!job.waitingForDone || !plat::EndRequested()) return RunOutcome::DoneWaitOver;
    }
  } else if ((sfxHeader.flags & WaitForModuleFlag) != 0) {
    WaitForNamedModule();
  }
  if (job.stopWaiting) return RunOutcome::Cancelled;
  // Asked to end: the command's group (what the command left running, too) is told and given
  // a few seconds before the folder goes, as at the job's end.
  if (plat::EndRequested()) plat::EndCommand(instance);
  return RunOutcome::CleanUpFollows;
}

void CleanUpTargetFolder() {
  job.commandRunning = false;
  if (run.options & OptionKeep) {  // --keep: the folder stays, and standard output says where
    char kept[KeptFolderTextBytes];
    plat::WriteOutputLine(KeptFolderText(kept, MsgFolderStays, nullptr));
    return;
  }
  plat::wsprintf(run.formatBuffer, FormatBufferBytes, "%s\\..", TargetFolder);
  if (FsChangeFolder(run.formatBuffer) == -1) return;  // nothing is deleted from inside it
  FsShortPath(TargetFolder, TargetFolder);
  EventsOf(walk).showCleanUpStatus();
  DeleteTree(TargetFolder);
}

void DeleteAbortedExtraction() {
  FsShortPath(TargetFolder, TargetFolder);
  DeleteTree(TargetFolder);
}
