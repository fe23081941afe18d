// Dialogs: the program's 16-bit template, converted, run by the system's dialog manager. The
// program's dialog procedure takes the program's types; the system calls one procedure of its
// own kind that hands every message on.
#include "dialog_template.h"
#include "win32.h"
#include "win32_private.h"

namespace plat {

namespace {

// The Win32 form of the largest template the program holds: every string twice its bytes,
// 8 bytes more per control and per dialog, alignment; 4 KiB leaves room for all of it.
constexpr unsigned ConvertedTemplateBytes = 4096;

DLGPROC runningProc;  // the procedure of the dialog DialogBoxIndirect runs

INT_PTR CALLBACK DialogProcedure(::HWND dialog, UINT message, ::WPARAM wParam, ::LPARAM lParam) {
  if (message == WM_INITDIALOG) keyboardDialog = dialog;
  // The dialog manager shows a modal dialog whatever its style says: in silent mode every
  // showing is taken out of the move that would make it.
  if (message == WM_WINDOWPOSCHANGING && quietRun) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
  return runningProc ? runningProc(Own(dialog), message, wParam, lParam) : FALSE;
}

}  // namespace

int DialogBoxIndirect(HINSTANCE, const void* dialogTemplate, HWND owner, DLGPROC proc) {
  alignas(4) static uint8_t converted[ConvertedTemplateBytes];
  if (!dialogTemplate ||
      ConvertDialogTemplate(static_cast<const uint8_t*>(dialogTemplate), DialogTemplateBlockBytes,
                            converted, sizeof converted) == 0)
    return -1;
  DLGPROC outerProc = runningProc;
  ::HWND outerDialog = keyboardDialog;
  runningProc = proc;
  INT_PTR result = ::DialogBoxIndirectParamW(Module(), reinterpret_cast<const DLGTEMPLATE*>(converted),
                                             Win(owner), DialogProcedure, 0);
  runningProc = outerProc;
  keyboardDialog = outerDialog;
  return static_cast<int>(result);
}

void EndDialog(HWND dialog, int result) { ::EndDialog(Win(dialog), result); }

}  // namespace plat
