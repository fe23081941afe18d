#include "job_events.h"

#include "../core/events.h"
#include "../job/archive_walk.h"
#include "../job/job.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/window.h"
#include "main_dialog.h"
#include "polling.h"

const volatile uint32_t *progressTotal = &sfxHeader.totalSize;

const JobEvents dialogEvents = {
    ShowFatal,     ReportReadError,     ReportWriteError, ShowProgress,
    PollForCancel, ShowUnzippingStatus, AskForEngine,     ShowBusy,
    PumpMessages,  TellFailure,         AwaitDone,        ShowCleanUpStatus,
};

uint16_t ProgressPercent(uint32_t bytesDone) {
  uint32_t total = *progressTotal;
  if (total == 0)
    return 100;
  uint64_t percent = static_cast<uint64_t>(bytesDone) * 100u / total;
  return percent > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(percent);
}

uint32_t meterMovedAt;

void ShowProgress(uint32_t bytesDone) {
  // Moving the meter repaints it at once, which is all the painting progress needs: a hidden
  // meter is painted when it is shown. Once per 64 KiB would be hundreds of paints a second.
  if (!meterVisible)
    return;
  uint32_t now = plat::GetTickCount();
  if (now - meterMovedAt < MeterPaceMs)
    return;
  meterMovedAt = now;
  plat::SendDlgItemMessage(run.dialogWindow, MeterControlId, MeterSetPosition,
                           ProgressPercent(bytesDone), 0);
}

void ShowUnzippingStatus(Engine &engine) {
  if (meterVisible)
    return; // the meter draws the text itself; the status line is hidden
  char text[UnzippingTextBytes];
  FormatUnzippingText(static_cast<WalkState &>(engine), text);
  plat::SetDlgItemText(run.dialogWindow, StatusControlId, text);
  plat::InvalidateRect(plat::GetDlgItem(run.dialogWindow, StatusControlId),
                       nullptr, 0);
}

int AskOverDialog(const char *text, unsigned type) {
  return plat::MessageBox(run.dialogWindow, text, ProductCaption, type);
}

int AskForEngine(Engine &, const char *text, unsigned type) {
  return AskOverDialog(text, type);
}

void TellFailure(const char *text, unsigned type, bool overTopWindow) {
  plat::MessageBox(overTopWindow ? plat::GetTopWindow(0) : run.dialogWindow,
                   text, ProductCaption, type);
}

void AwaitDone() {
  plat::SetDlgItemText(run.dialogWindow, SetupCommandId, MessageText(MsgDone));
  EnableSetupButton(run.dialogWindow);
  // Nobody can click "&Done": the click is given here, and its question takes
  // the default answer, Yes, so the job ends as confirmed instead of waiting
  // for ever.
  if (!job.stopWaiting && !plat::CanAsk())
    plat::PostMessage(run.dialogWindow, plat::WM_COMMAND, SetupCommandId, 0);
}

void ShowCleanUpStatus() {
  if (plat::HWND status = plat::GetDlgItem(run.dialogWindow, StatusControlId)) {
    plat::ShowWindow(status, plat::SW_SHOW);
    plat::SetDlgItemText(run.dialogWindow, StatusControlId,
                         MessageText(MsgDeletingTemp));
    plat::UpdateWindow(run.dialogWindow);
    PumpMessages();
  }
}
