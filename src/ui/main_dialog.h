// The main dialog: its procedure and the footer banner's message.
#pragma once

#include <stdint.h>

#include "../package/dialog_ids.h"
#include "../platform/window.h"

// Posted by the dialog to itself to draw the footer banner over the painted dialog.
constexpr unsigned FooterMessage = 0x402;

plat::BOOL MainDialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam,
                          plat::LPARAM lParam);
