// Archive names in code page 437 (the ZIP format's default) turned into UTF-8, the one
// character set of names on Linux, and the UTF-8 name an extra field may carry beside them.
#pragma once

#include <stdint.h>

// True when `name` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); 7-bit ASCII is. Archivers on Unix write UTF-8 names without the ZIP format's
// UTF-8 flag, and a real CP437 name with characters above 0x7F practically never forms UTF-8.
bool IsWellFormedUtf8(const char* name);

// Converts the NUL-terminated CP437 `name` to UTF-8 in place. Bytes below 0x80 are the same
// in both and stay; each byte above takes 2 or 3. False, with `name` unchanged, when the
// result and its NUL would not fit in `size` bytes.
bool Cp437ToUtf8(char* name, unsigned size);

// The Unicode Path extra field (id 0x7075, Info-ZIP's): a version byte, the CRC-32 of the
// header's name bytes as they stand, then the name in UTF-8 up to the field's end. Producers
// that store a name in a legacy code page (or as ASCII stand-ins) give its real form here.
// The first such field of version 1 whose CRC is `headerNameCrc` and whose name is not empty
// gives that name: a pointer into `extra` and its length in bytes (*length); null when there
// is none. A field of another version or CRC is stale (a tool renamed the entry without
// it) and passed by, as one too short to hold its version and CRC is. The blocks are walked
// by their own lengths, and one that runs past `extraLength` ends the search: no byte
// outside `extra` is read.
const char* FindUnicodePath(const uint8_t* extra, unsigned extraLength, uint32_t headerNameCrc, unsigned* length);
