#include "job_events.h"

#include "../core/data_path.h"
#include "../core/events.h"
#include "../job/archive_walk.h"
#include "../job/job.h"
#include "../job/stub_engine.h"
#include "../package/dialog_ids.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/window.h"
#include "meter.h"
#include "polling.h"

bool meterVisible;
unsigned meterTimer;

namespace {

void EnableSetupButton(plat::HWND dialog) {
  plat::EnableWindow(plat::GetDlgItem(dialog, SetupCommandId), 1);
}

void HideStatusLine(plat::HWND dialog) {
  if (plat::HWND status = plat::GetDlgItem(dialog, StatusControlId)) plat::ShowWindow(status, plat::SW_HIDE);
}

}  // namespace

const volatile uint32_t *progressTotal = &sfxHeader.totalSize;

const JobEvents dialogEvents = {
    ShowFatal,     ReportReadError,     ReportWriteError, ShowProgress,
    PollForCancel, ShowUnzippingStatus, AskForEngine,     ShowBusy,
    PumpMessages,  TellFailure,         AwaitDone,        ShowCleanUpStatus,
    ShowExtracting, EndDialogForJob,    OfferSetupAgain,
};

// The header's totalSize: its low 32 bits and its high byte (40 bits in all).
static RunBytes ProgressTotal() {
  RunBytes total = *progressTotal;
  total |= static_cast<uint64_t>(sfxHeader.totalSizeHigh) << 32;
  return total;
}

uint16_t ProgressPercent(RunBytes bytesDone) {
  RunBytes total = ProgressTotal();
  if (total == 0)
    return 100;
  // 2^40 bytes at most, so the product stays within 64 bits.
  uint64_t percent = static_cast<uint64_t>(bytesDone) * 100u / total;
  return percent > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(percent);
}

uint32_t meterMovedAt;

void ShowProgress(RunBytes bytesDone) {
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
  plat::HWND dialog = run.dialogWindow;
  plat::HWND done = plat::GetDlgItem(dialog, SetupCommandId);
  plat::SetWindowText(done, MessageText(MsgDone));
  plat::EnableWindow(done, 1);
  // Enter and Space must answer "&Done", the default button, not Cancel. Our window system
  // moved the focus to Cancel when the button was disabled (or Tab moved it on): "&Done" takes
  // it back. On Win32 the focus is nowhere while the button is disabled (keys cannot move it
  // then), and EnableWindow above hands it to the button enabled (win32/window.cpp).
#ifndef _WIN32
  plat::SendMessage(dialog, plat::WM_NEXTDLGCTL, done, 1);
#endif
  // Nobody can click "&Done": the click is given here, and its question takes
  // the default answer, Yes, so the job ends as confirmed instead of waiting
  // for ever.
  if (job.confirmed == JobRequest::None && !plat::CanAsk())
    plat::PostMessage(dialog, plat::WM_COMMAND, SetupCommandId, 0);
}

void ShowCleanUpStatus(unsigned slot) {
  if (plat::HWND status = plat::GetDlgItem(run.dialogWindow, StatusControlId)) {
    plat::ShowWindow(status, plat::SW_SHOW);
    plat::SetDlgItemText(run.dialogWindow, StatusControlId,
                         MessageText(slot));
    plat::UpdateWindow(run.dialogWindow);
    PumpMessages();
  }
}

void ShowExtracting(bool extracting) {
  plat::HWND dialog = run.dialogWindow;
  plat::HWND meter = plat::GetDlgItem(dialog, MeterControlId);
  if (extracting) {
    meterVisible = false;
    if (meter) {
      plat::SendMessage(meter, MeterSetPosition, 0, 0);
      plat::SendMessage(meter, MeterSetRange, 100, 0);
      meterTimer = plat::SetTimer(dialog, MeterTimerId, MeterTimerMs, nullptr);
      if (meterTimer == 0) {  // no timer to decide with: the meter from the start
        HideStatusLine(dialog);
        plat::ShowWindow(meter, plat::SW_SHOW);
        meterVisible = true;
      }
    }
    return;
  }
  if (meter) plat::SendMessage(meter, MeterSetPosition, 100, 0);
  plat::InvalidateRect(dialog, nullptr, 0);
  if (meter && meterVisible) plat::ShowWindow(meter, plat::SW_HIDE);
  plat::InvalidateRect(dialog, nullptr, 0);
  if (meterTimer != 0) {
    plat::KillTimer(dialog, MeterTimerId);
    meterTimer = 0;
  }
  plat::SetDlgItemText(dialog, StatusControlId, "");
}

// The first usable tick decides: the meter when less than a third is done, else the status
// line for the rest of the extraction. While a message box is open, the next tick decides.
plat::BOOL DecideProgressDisplay(plat::HWND dialog) {
  if (plat::GetLastActivePopup(dialog) != dialog) return 0;
  if (meterTimer != 0) plat::KillTimer(dialog, MeterTimerId);
  meterTimer = 0;
  plat::HWND meter = plat::GetDlgItem(dialog, MeterControlId);
  if (!meter || job.phase != JobPhase::Extracting) return 0;
  if (walk.dataPath.bytesDone < ProgressTotal() / 3) {
    HideStatusLine(dialog);
    meterVisible = true;
    plat::ShowWindow(meter, plat::SW_SHOW);
    plat::InvalidateRect(meter, nullptr, 0);
  }
  return 0;
}

void EndDialogForJob(const char* status) {
  if (status) plat::SetDlgItemText(run.dialogWindow, StatusControlId, status);
  plat::EndDialog(run.dialogWindow, 1);
}

void OfferSetupAgain() {
  if (run.autoSwitch) plat::PostMessage(run.dialogWindow, plat::WM_COMMAND, CancelCommandId, 0);
  EnableSetupButton(run.dialogWindow);
}
