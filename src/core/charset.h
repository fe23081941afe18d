// Archive names in code page 437 (the ZIP format's default) turned into UTF-8, the one
// character set of names on Linux.
#pragma once

// True when `name` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); 7-bit ASCII is. Archivers on Unix write UTF-8 names without the ZIP format's
// UTF-8 flag, and a real CP437 name with characters above 0x7F practically never forms UTF-8.
bool IsWellFormedUtf8(const char* name);

// Converts the NUL-terminated CP437 `name` to UTF-8 in place. Bytes below 0x80 are the same
// in both and stay; each byte above takes 2 or 3. False, with `name` unchanged, when the
// result and its NUL would not fit in `size` bytes.
bool Cp437ToUtf8(char* name, unsigned size);
