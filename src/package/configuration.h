// The package's configuration block: the texts and the command of one package and its
// optional icon, written by the builder between configOffset and stubSize as one raw Deflate
// stream. Decoded, it is NUL-terminated strings one behind the other:
//   1 about text -> aboutText, 2 command -> runCommand, 3 skipped, 4 introduction ->
//   introText, 5 (only with CustomCaptionFlag) caption -> captionText,
// then optionally the bytes 0x1F 0x1F and an .ICO file running to the end of the block.
//
// The block is outside input whenever the stub's CRC check is off: a block beyond the
// format's limits (stored over 1,500 bytes, decoded over 3,584, a string longer than its
// buffer) is refused with the header-corrupt message before anything is overrun.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"
#include "../platform/platform.h"

struct Engine;

extern char runCommand[RunCommandBytes];   // the command Setup starts; empty without a block
extern plat::HICON customIcon;             // 0 = none

// Reads the block from packageHandle (the header's configOffset and stubSize, which start-up
// passes in), decodes it and takes it apart. configOffset 0: no block; everything stays empty.
// A block that cannot be read, or one beyond the format's limits, does not return
// (ReportHeaderCorrupt).
void LoadConfiguration(Engine& e, uint32_t configOffset, uint32_t stubSize, uint8_t flags);
// Destroys customIcon, if there is one.
void ReleaseConfiguration();

// Takes an already decoded block apart (length bytes at block) into the buffers above and
// those of start-up; makes customIcon when the icon marker follows the last string. Bytes
// behind the last string that are not the marker are ignored. A string too long for its
// buffer does not return (ReportHeaderCorrupt).
void ParseConfiguration(Engine& e, const uint8_t* block, unsigned length, uint8_t flags);
