// The main dialog: initialisation, the footer banner, and the commands "&Setup" (the whole
// job), "Cancel" and "&About"; its timer goes to the progress display (job_events.cpp).
//
// Everything of the job runs inside the "&Setup" handler (RunJob). While it runs, this
// procedure is entered again from the polling loops: paint, timer and footer during the
// extraction, and every command during the waits after it. Those nested commands only tell
// the job what the person clicked (TellJob); the job's phase (job.phase) says what a click
// means at the moment, and the job alone acts on it.
#include "main_dialog.h"

#include "../job/job.h"
#include "../job/stub_engine.h"
#include "../job/target_path.h"
#include "../package/configuration.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "job_events.h"
#include "meter.h"
#include "polling.h"

namespace {

constexpr unsigned CaptionBytes = 300;      // "Orvane Self-Extractor [" + a file name + "]"
constexpr unsigned AboutTextLimit = 1024;
constexpr unsigned FooterBytes = 160;
constexpr int FooterGap = 2;               // pixels between the banner and the bottom edge

// The footer banner with its markers replaced, made at the first paint and kept. The
// markers stand for the characters 0xAE and 0xA9 of the ANSI set; texts are UTF-8 here, so
// each becomes two bytes and the banner is rebuilt beside the table instead of in place.
char footerText[FooterBytes];

plat::BOOL InitDialog(plat::HWND dialog) {
  plat::RECT r;
  plat::GetWindowRect(dialog, &r);
  int16_t x = static_cast<int16_t>(static_cast<int16_t>(plat::GetSystemMetrics(plat::SM_CXSCREEN) - r.right + r.left) / 2);
  int16_t y = static_cast<int16_t>(static_cast<int16_t>(plat::GetSystemMetrics(plat::SM_CYSCREEN) - r.bottom + r.top) / 2);
  plat::SetWindowPos(dialog, 0, x, y, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOACTIVATE);

  if (plat::HWND meter = plat::GetDlgItem(dialog, MeterControlId)) plat::ShowWindow(meter, plat::SW_HIDE);
  // The icon control shows 32 pixels at 96 dpi.
  LoadDialogIcon(walk, 32 * plat::GetDpiForWindow(dialog) / 96);
  if (customIcon != 0) plat::SendDlgItemMessage(dialog, IconControlId, plat::STM_SETICON, customIcon, 0);

  plat::SetDlgItemText(dialog, IntroControlId, run.introText);
  char caption[CaptionBytes];
  plat::wsprintf(caption, sizeof caption, "%s [%s]", ProductCaption, LastPathComponent(run.packagePath));
  plat::SetWindowText(dialog, caption);
  if (sfxHeader.flags & CustomCaptionFlag)
    plat::SetWindowText(dialog, run.captionText[0] ? run.captionText : MessageText(MsgSetup));

  BeginJob();
  run.dialogWindow = dialog;
  plat::PostMessage(dialog, FooterMessage, 0, 0);
  if (run.autoSwitch) {
    plat::PostMessage(dialog, plat::WM_COMMAND, SetupCommandId, 0);
  } else if (!plat::CanAsk()) {
    // Nobody can click "&Setup": say how to run the package unattended, and end as Cancel
    // instead of waiting for ever.
    plat::MessageBox(dialog, MessageText(MsgUnattendedHint), ProductCaption, plat::MB_OK);
    plat::PostMessage(dialog, plat::WM_COMMAND, CancelCommandId, 0);
  }
  return 1;
}

void BuildFooterText() {
  const char* banner = MessageText(MsgFooterBanner);
  unsigned n = 0;
  for (const char* p = banner; *p && n + 3 < sizeof footerText; ++p) {
    if (*p == '*' || *p == '$') {
      footerText[n++] = static_cast<char>(0xC2);  // U+00AE and U+00A9 in UTF-8
      footerText[n++] = static_cast<char>(*p == '*' ? 0xAE : 0xA9);
    } else {
      footerText[n++] = *p;
    }
  }
  footerText[n] = 0;
}

plat::BOOL PaintFooter(plat::HWND dialog) {
  plat::HDC dc = plat::GetDC(dialog);
  plat::RECT client;
  plat::GetClientRect(dialog, &client);
  plat::HFONT oldFont = SelectSmallFont(dc, 0, true);
  plat::TEXTMETRIC metrics;
  plat::GetTextMetrics(dc, &metrics);
  if (footerText[0] == 0) BuildFooterText();

  int x = client.right / 2;
  int y = client.bottom - metrics.tmExternalLeading - metrics.tmHeight - FooterGap;
  if (y < 0) y = 0;
  plat::UINT oldAlign = plat::SetTextAlign(dc, plat::TA_CENTER | plat::TA_TOP);
  plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_BTNTEXT));
  // Opaque, on the dialog's own colour: the banner is drawn again at every paint and command,
  // and antialiased text drawn over itself grows bolder each time.
  plat::COLORREF oldBack = plat::SetBkColor(dc, plat::GetSysColor(plat::COLOR_BTNFACE));
  int oldMode = plat::SetBkMode(dc, plat::OPAQUE);
  plat::TextOut(dc, x, y, footerText, static_cast<int>(plat::lstrlen(footerText)));
  plat::SetTextAlign(dc, oldAlign);
  plat::SetBkMode(dc, oldMode);
  plat::SetBkColor(dc, oldBack);
  SelectSmallFont(dc, oldFont, false);
  plat::ReleaseDC(dialog, dc);
  return 1;
}

plat::BOOL About(plat::HWND dialog) {
  char text[AboutTextLimit];
  plat::wsprintf(text, sizeof text, MessageText(MsgAboutBanner), run.aboutText, run.aboutText[0] ? "\n\n" : "");
  plat::MessageBox(dialog, text, ProductCaption, plat::MB_OK);
  plat::PostMessage(dialog, FooterMessage, 0, 0);
  return 0;
}

plat::BOOL Setup(plat::HWND dialog) {
  if (job.phase != JobPhase::Idle) {  // "&Done", or a click that comes too late
    TellJob(JobRequest::Done);
    return 0;
  }
  if (!run.waitMode) {  // in waitMode button 1 stays the default: it becomes "&Done"
    plat::SendMessage(dialog, plat::DM_SETDEFID, CancelCommandId, 0);
    plat::SendDlgItemMessage(dialog, SetupCommandId, plat::BM_SETSTYLE, plat::BS_PUSHBUTTON, 1);
    plat::SendDlgItemMessage(dialog, CancelCommandId, plat::BM_SETSTYLE, plat::BS_DEFPUSHBUTTON, 1);
  }
  plat::EnableWindow(plat::GetDlgItem(dialog, SetupCommandId), 0);
  RunJob();
  return 0;
}

}  // namespace

plat::BOOL MainDialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam, plat::LPARAM) {
  switch (message) {
    case plat::WM_INITDIALOG:
      return InitDialog(dialog);
    case plat::WM_PAINT:
      // The platform paints the dialog as usual; the footer goes over it right afterwards.
      plat::PostMessage(dialog, FooterMessage, 0, 0);
      return 0;
    case FooterMessage:
      return PaintFooter(dialog);
    case plat::WM_TIMER:
      return DecideProgressDisplay(dialog);
    case plat::WM_COMMAND:
      plat::PostMessage(dialog, FooterMessage, 0, 0);
      switch (wParam) {
        case SetupCommandId:
          return Setup(dialog);
        case CancelCommandId:
          TellJob(JobRequest::Cancel);
          return 1;
        case AboutCommandId:
          return About(dialog);
        default:
          return 0;
      }
    default:
      return 0;
  }
}
