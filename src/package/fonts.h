// The window system's fonts at run time: the package's resource block holds their tables
// packed, and start-up unpacks them once, before anything can be shown.
#pragma once

#include <stdint.h>

struct Engine;

// Decodes packed tables (bytes at `packed`; null: none) into winsys::fontTables through the
// engine's memory mode (SlidingWindow must be allocated). Tables that cannot be had whole
// are left all zero: the X11 driver then cannot open (its library's names are in them), and
// the windows fall back to the terminal or standard error, which need no fonts.
void UnpackFontTables(Engine& e, const uint8_t* packed, uint16_t bytes);

// Decodes a stored glyph set (winsys set `set`, `decodedBytes` long; null: none) and hands it
// to the window system, which checks it; a set that cannot be had whole stays empty, and its
// characters draw as '?'.
void UnpackGlyphSet(Engine& e, int set, const uint8_t* packed, uint16_t bytes, uint32_t decodedBytes);
