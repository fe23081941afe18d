// Message polling while work runs inside a dialog handler: between output blocks of an
// extraction (PollForCancel turns the person's input aimed at the dialog into the question
// "Abort unzip operation?", and an end request into an abort) and during the job's waits
// (PumpMessages dispatches everything, the dialog's keys through its dialog manager).
#include "polling.h"

#include "../package/messages.h"
#include "../package/startup.h"
#include "../platform/window.h"

namespace {
constexpr uint32_t TransitionBit = 0x80000000u;  // lParam bit 31 of a key message
}

uint16_t PollForCancel() {
  // A signal or a lost display ends the extraction as a confirmed abort does.
  if (plat::EndRequested()) return 1;
  plat::MSG msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
    switch (msg.message) {
      case plat::WM_MOUSEMOVE:
      case plat::WM_NCMOUSEMOVE:
        // The system puts the class cursor back on every move; the hourglass stays up.
        SetStandardCursor(plat::IDC_WAIT);
        continue;
      case plat::WM_CHAR:
        if ((static_cast<uint32_t>(msg.lParam) & TransitionBit) == 0) continue;
        break;
      case plat::WM_LBUTTONDOWN:
      case plat::WM_LBUTTONDBLCLK:
      case plat::WM_NCLBUTTONDOWN:
      case plat::WM_NCLBUTTONDBLCLK:
      case plat::WM_KEYDOWN:
        break;
      default:
        plat::TranslateMessage(&msg);
        plat::DispatchMessage(&msg);
        continue;
    }
    // The person's input counts only when aimed at the dialog or one of its controls; it is
    // never dispatched, so a click on a button during an extraction does nothing else.
    if (run.dialogWindow == 0 ||
        (msg.hwnd != run.dialogWindow && plat::GetParent(msg.hwnd) != run.dialogWindow))
      continue;
    int answer = plat::MessageBox(run.dialogWindow, MessageText(MsgAbortUnzip), ProductCaption,
                                  plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2);
    return answer == plat::IDYES ? 1 : 0;
  }
  return 0;
}

void PumpMessages() {
  plat::MSG msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
    if (msg.message == plat::WM_QUIT) return;  // taken off the queue, not dispatched
    // The dialog's keyboard works in the waits as before the extraction: Tab, Enter, Escape
    // (Cancel, with its question) and the access keys act on its buttons.
    if (plat::IsDialogMessage(run.dialogWindow, &msg)) continue;
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
}

void SetStandardCursor(unsigned cursorId) { plat::SetCursor(plat::LoadCursor(0, cursorId)); }

void ShowBusy(bool busy) { SetStandardCursor(busy ? plat::IDC_WAIT : plat::IDC_ARROW); }
