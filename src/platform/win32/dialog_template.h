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
// Out (Win32 DLGTEMPLATEEX): version 1 and the signature 0xFFFF (2 each), help id (4, 0),
// extended style (4, 0), style (4; with DS_SETFONT also DS_FIXEDSYS: together DS_SHELLFONT),
// item count (2), x, y, cx, cy (2 each), menu, class and caption as UTF-16 strings or 0xFFFF
// and an ordinal (an empty menu or class string: 0x0000), with DS_SETFONT the point size (2),
// weight (2, 0: any), italic (1, 0), character set (1, DEFAULT_CHARSET) and face (UTF-16).
// Each item starts on a 4-byte boundary: help id (4, 0), extended style (4, 0), style (4), x,
// y, cx, cy (2 each), id (4), class (0xFFFF and the predefined class's ordinal 0x0080-0x0085,
// or UTF-16), text (UTF-16, or 0xFFFF and the ordinal), the creation data's byte count (2)
// and the data.
//
// The face "MS Sans Serif" becomes "MS Shell Dlg 2", and DS_SHELLFONT asks for the system's
// dialog font (Tahoma, Segoe UI; a bitmap font of the 16-bit era otherwise, which does not
// scale); the layout keeps the template's dialog units.
#pragma once

#include <stdint.h>

namespace plat {

// Converts the template `in` (at most `size` bytes are read) into `out` (`capacity` bytes;
// `out` 4-byte aligned). Returns the bytes written, 0 when the template is cut short or
// malformed, or does not fit into `capacity`: then `out` holds nothing usable.
unsigned ConvertDialogTemplate(const uint8_t* in, unsigned size, uint8_t* out, unsigned capacity);

}  // namespace plat
