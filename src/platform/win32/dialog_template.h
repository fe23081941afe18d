// The program's 16-bit dialog template as Win32's DialogBoxIndirect takes it. A function of
// bytes alone (no system call), so that it is tested on every platform; one conversion at a
// time (its state is one static record).
//
// In (16-bit, little-endian): style (4), item count (1), x, y, cx, cy (2 each), menu, class and
// caption (strings; menu and class may be 0xFF and a 2-byte ordinal), and with DS_SETFONT the
// point size (2) and face name. Each item: x, y, cx, cy, id (2 each), style (4), class (one
// byte 0x80-0x85 for a predefined class, or a string), text (a string, or 0xFF and a 2-byte
// ordinal), creation data count (1) and that many bytes. Strings are UTF-8, NUL-terminated.
//
// Out (Win32 DLGTEMPLATE): style (4), extended style (4, 0), item count (2), x, y, cx, cy (2
// each), menu, class and caption as UTF-16 strings or 0xFFFF and an ordinal (an empty menu or
// class string: 0x0000), with DS_SETFONT the point size (2) and face (UTF-16). Each item starts
// on a 4-byte boundary: style (4), extended style (4, 0), x, y, cx, cy, id (2 each), class
// (0xFFFF and the predefined class's ordinal 0x0080-0x0085, or UTF-16), text (UTF-16, or
// 0xFFFF and the ordinal), creation data: a size word (the data's bytes plus its own two; 0
// without data) and the data.
//
// The face "MS Sans Serif" becomes "MS Shell Dlg", the name Win32 maps to the system's dialog
// font (a bitmap font of the 16-bit era otherwise, which does not scale).
#pragma once

#include <stdint.h>

namespace plat {

// Converts the template `in` (at most `size` bytes are read) into `out` (`capacity` bytes;
// `out` 4-byte aligned). Returns the bytes written, 0 when the template is cut short or
// malformed, or does not fit into `capacity`: then `out` holds nothing usable.
unsigned ConvertDialogTemplate(const uint8_t* in, unsigned size, uint8_t* out, unsigned capacity);

}  // namespace plat
