// The stub's run from start to end: start-up, the dialog, and the release of what the run holds.
#include "stub_main.h"

#include "../core/data_path.h"
#include "../core/inflate/inflate.h"
#include "../job/stub_engine.h"
#include "../job/direct_job.h"
#include "../job/target_path.h"
#include "../package/configuration.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "../platform/window.h"
#include "../ui/job_events.h"
#include "../ui/main_dialog.h"
#include "../ui/meter.h"

void ReleaseResources() {
  // An output file the walk left open (it closes its own; this is the last guard).
  if (walk.outputHandle != 0) {
    FsClose(walk.outputHandle);
    walk.outputHandle = 0;
  }
  ReleasePackage(walk);
}

namespace {

// The four text blocks StubMain takes first and gives back last, in the reverse order; each
// only if it exists, so that a start that got part of them gives back that part.
// (Four calls, not a table of their addresses: a table would need base relocations in the
// Windows image.)
void ReleaseText(char*& text) {
  if (text) plat::GlobalFree(plat::GlobalHandle(text));
  text = nullptr;
}
void ReleaseTexts() {
  ReleaseText(run.formatBuffer);
  ReleaseText(run.captionText);
  ReleaseText(run.aboutText);
  ReleaseText(run.introText);
}

#ifndef _WIN32
// Why the dialog is not in a window, told when the display is chosen (none before the message
// table is there, or after it is given back).
void TellDisplayNotUsed(plat::DisplayNotUsed reason, const char* display) {
  static_assert(MsgX11DisplayRefused - MsgX11LibraryMissing == plat::X11DisplayRefused &&
                    MsgX11NoTrueColor - MsgX11LibraryMissing == plat::X11NoTrueColor &&
                    MsgWaylandWithoutX11 - MsgX11LibraryMissing == plat::WaylandWithoutX11,
                "one text per reason, in its order");
  if (!messageBuffer) return;
  char line[200];
  plat::wsprintf(line, sizeof line, MessageText(MsgX11LibraryMissing + reason), display);
  plat::WriteErrorLine(ProductCaption, line);
}
#endif

// Every way out of StubMain after the texts: what the run holds, then the texts.
int Leave() {
  ReleaseResources();
  ReleaseTexts();
  return run.exitStatus;
}

}  // namespace

int StubMain(unsigned instance, unsigned, char** words, int) {
  run.instanceHandle = instance;
  plat::NoteLaunchPlace();  // before anything changes the current folder
  // SetErrorMode has no counterpart: Linux never asks the user about a failing disk.

  run.introText = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, IntroTextBytes)));
  run.aboutText = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, AboutTextBytes)));
  run.captionText = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, CaptionTextBytes)));
  run.formatBuffer = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, FormatBufferBytes)));
  // The texts are used unchecked everywhere; without them nothing can be shown at all.
  if (!run.introText || !run.aboutText || !run.captionText || !run.formatBuffer) {
    ReleaseTexts();
    return 255;
  }

  plat::GetModuleFileName(run.packagePath, PathBufferBytes);
  FsLongPath(run.packagePath, run.packagePath);
  plat::OemToAnsi(run.packagePath, run.packagePath);

  // Before anything can be shown: --quiet and --log decide where messages go.
  if (!ReadQuietOptions(words)) {
    run.exitStatus = ExitFailureShown;
    return Leave();
  }

#ifndef OVSE_STUB_EVENTS  // else the build has named the table already
  walk.events = &dialogEvents;  // the stub's one engine reports to the dialog
#endif
  if (Catch(walk.AbortFrame) != 0) return Leave();  // the failure's message was shown
#ifndef _WIN32
  plat::SetDisplayNotice(TellDisplayNotUsed);
#endif
  InitPackage(walk);

  run.waitMode = (sfxHeader.flags & WaitModeFlag) != 0;
  RegisterMeterClass(instance);
  ParseSwitches(ReadOptions(words));
  // Silent: every question its default, as /AUTO; no "&Done" to wait for, since nobody looks.
  if (run.options & OptionQuiet) {
    run.autoSwitch = true;
    run.waitMode = false;
  }

  // --help, or a word that is no option: the usage on its own, and nothing else happens.
  if (const char* bad = run.badOption) {
    plat::WriteErrorLine(bad, MessageText(MsgBadOption));
    run.exitStatus = ExitCancelled;
    return Leave();
  }
  if (run.options & OptionHelp) {
#ifdef _WIN32
    plat::WriteOutputLine(MessageText(MsgHelpWindows));  // its own variables and statuses
#else
    plat::WriteOutputLine(MessageText(MsgHelp));
#endif
    return Leave();
  }

  // The dialog runs from a copy of the table's template in a block of its own. A dialog that
  // cannot be made (no block, or the platform refuses it: no desktop, no windows left) is a
  // failure, told on standard error, since a message box would need what just failed.
  int shown = -1;
  if (run.options & (OptionList | OptionCheck | OptionExtractTo)) {
    RunWithoutDialog();
    shown = 0;  // no dialog is wanted
  } else if (plat::HGLOBAL block = plat::GlobalAlloc(plat::GMEM_MOVEABLE | plat::GMEM_ZEROINIT, DialogTemplateBlockBytes)) {
    uint8_t* dialogTemplate = static_cast<uint8_t*>(plat::GlobalLock(block));
    unsigned length = messageTableBytes - messageOffsets[MsgDialogTemplate];
    if (length > DialogTemplateBlockBytes) length = DialogTemplateBlockBytes;
    const char* source = MessageText(MsgDialogTemplate);
    for (unsigned i = 0; i < length; ++i) dialogTemplate[i] = static_cast<uint8_t>(source[i]);
    shown = plat::DialogBoxIndirect(instance, dialogTemplate, 0, MainDialogProc);
    plat::GlobalUnlock(block);
    plat::GlobalFree(block);
  }
  if (shown == -1) {
    plat::WriteErrorLine(ProductCaption, MessageText(MsgNoDialog));
    NoteExitStatus(ExitFailureShown);
  }

  // A run that was asked to end (a signal, a lost display) has ended its job through the
  // abort path or the clean-up by now; the status and one line say why it ended.
  if (int end = plat::EndRequested()) {
    plat::wsprintf(run.formatBuffer, FormatBufferBytes,
                   end > 0 ? MessageText(MsgEndedBySignal) : MessageText(MsgDisplayLost), end);
    plat::WriteErrorLine(ProductCaption, run.formatBuffer);
    run.exitStatus = 128 + end;  // a lost display: 1
  }
  return Leave();
}
