// The progress meter control (window class "Meter") and the small font it shares with the
// dialog's footer.
#pragma once

#include "../platform/limits.h"
#include "../platform/window.h"

// The meter's messages (control 201 of the dialog).
enum : unsigned {
  MeterSetRange = 0x400,
  MeterGetRange = 0x401,
  MeterSetPosition = 0x402,
  MeterGetPosition = 0x403,
};

// Registers the class; the result is not needed (a dialog without it has no meter).
void RegisterMeterClass(unsigned instance);
plat::LRESULT MeterWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                              plat::LPARAM lParam);

// With `select` set: creates the 6-point "Helv" font, selects it into `dc` and returns the
// font it replaced (`font` is not used); 0, with nothing selected, when it cannot be made.
// With `select` clear: selects `font` (what the selecting call returned) back and deletes the
// small font it replaces; returns 0. Always used as a pair around one piece of drawing.
plat::HFONT SelectSmallFont(plat::HDC dc, plat::HFONT font, bool select);

// The meter's caption: "Unzipping <file name>", shortened to 99 characters by keeping its
// start and its end around "..." (whole UTF-8 characters only).
void FormatMeterCaption(char* out);
