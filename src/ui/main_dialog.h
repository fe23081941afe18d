// The main dialog: its procedure, its state and the meter's messages.
#pragma once

#include <stdint.h>

#include "../package/dialog_ids.h"
#include "../platform/window.h"

extern bool meterVisible;  // the meter is the progress display of the current extraction
extern unsigned meterTimer;  // the one-shot timer deciding for the meter; 0 = none

// The meter's messages (control 201 of the dialog).
enum : unsigned {
  MeterSetRange = 0x400,
  MeterGetRange = 0x401,
  MeterSetPosition = 0x402,
  MeterGetPosition = 0x403,
};
constexpr unsigned MeterTimerId = 69;
constexpr unsigned MeterTimerMs = 10;
// Posted by the dialog to itself to draw the footer banner over the painted dialog.
constexpr unsigned FooterMessage = 0x402;

// Makes "&Setup" clickable again.
void EnableSetupButton(plat::HWND dialog);
// Ends the main dialog (result 1) and notes that it has ended.
void EndMainDialog();

plat::BOOL MainDialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam,
                          plat::LPARAM lParam);
