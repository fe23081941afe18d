// What one win32/ file offers the others beyond the platform's services.
#pragma once

#include "win32.h"

namespace plat {

// Opens the file the program runs from, for reading; INVALID_HANDLE_VALUE when it cannot.
HANDLE OpenOwnImage();

// Whether `path` (in the system's form) is a real folder (no reparse point: no link, no
// junction, no mount point) whose owner is this user.
bool IsOwnFolderAt(const wchar_t* path);

// The dialog whose keyboard (Tab, Enter, Escape, mnemonics) the message loops of the program
// hand to the system's dialog manager; set by DialogBoxIndirect while its dialog runs.
extern ::HWND keyboardDialog;

// --quiet: the dialog runs, but is never shown, nor a console command's window.
extern bool quietRun;

}  // namespace plat
