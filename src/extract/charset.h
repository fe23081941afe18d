// Archive names in code page 437 (the ZIP format's default) turned into UTF-8, the one
// character set of names on Linux.
#pragma once

// Converts the NUL-terminated CP437 `name` to UTF-8 in place. Bytes below 0x80 are the same
// in both and stay; each byte above takes 2 or 3. False, with `name` unchanged, when the
// result and its NUL would not fit in `size` bytes.
bool Cp437ToUtf8(char* name, unsigned size);
