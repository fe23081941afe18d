// Names Windows cannot take safely as files of the extraction folder. The Windows stub
// refuses such an entry where it composes the target path, and ovse refuses it when it
// builds a package for Windows; the Linux stub does not call this.
#pragma once

#include <stdint.h>

enum WindowsNameFault : uint8_t {
  WindowsNameSafe = 0,
  WindowsNameColon = 1,     // a drive letter ("C:") or an alternate data stream ("a:b")
  WindowsNameDevice = 2,    // CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-9, LPT0-9 (and
                            // COM/LPT with a superscript 1-3), with any extension and case
  WindowsNameTrailing = 3,  // a component ending in '.' or ' ', which Windows drops
};

// The first fault of `name` (UTF-8, '/' or '\' between components), walking from its start;
// when `component` is given it is set to the start of the component at fault. A component
// that is exactly "." is harmless (it collapses). Empty components are left to the caller.
WindowsNameFault CheckWindowsName(const char* name, const char** component = nullptr);
