// The one copy of the header in the stub image. It must stay in initialised, writable data
// (so that it lies in the file where the builder finds it) and must never be folded into
// code as constants: the builder changes these bytes after the program was linked.
#include "sfx_header.h"

__attribute__((used, aligned(4))) volatile const SfxHeader sfxHeader = {
    {'X', 'Q', 'J', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, 0, {0, 0}, {0}, 0xFFFF, 2,
    {0, 0}, {0, 0}};
