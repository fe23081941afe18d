// The resource block: the stub's read-only data that is not code (the fonts' tables, the
// message table), which the builder writes into the padding between the stub image and the
// configuration block, inside what stubCrc covers. The header's resourceOffset names it.
//
// Layout, all numbers little-endian:
//   0  4 bytes   magic "OVRB"
//   4  16-bit    item count, at most ResourceItemsMax
//   6  16-bit    0
//   8  count x 12 bytes, one a item: 16-bit kind, 16-bit 0, 32-bit stored bytes, 32-bit
//      decoded bytes
//   then each item's stored bytes (raw Deflate), in the order of the table
#pragma once

#include <stdint.h>

enum : uint16_t {
  ResourceFonts = 1,     // winsys::fontTables (the Linux stub's windows)
  ResourceMessages = 2,  // the message table (messageTableBytes decoded)
  ResourceGlyphs = 3,    // glyph set 0: the package's characters beyond Latin-1 (Linux)
  ResourceGlyphs2x = 4,  // glyph set 1: every character of the package at twice the size
  // The dialog's icon at one size, square: side x side little-endian words 0xAARRGGBB (alpha
  // not premultiplied), top row first; its decoded length gives its side. One item a size.
  ResourceIcon = 5,
};
enum : unsigned {
  ResourceHeaderBytes = 8,
  ResourceItemBytes = 12,
  ResourceItemsMax = 8,
};
constexpr uint8_t ResourceMagic[4] = {'O', 'V', 'R', 'B'};

// Reads the first item of `kind` and `decodedBytes` of the block at blockOffset from packageHandle into InputBuffer and
// returns it (its length in *storedBytes), or null when there is no such item: no block
// (blockOffset 0), a block or an item that does not lie wholly in front of `end` (the
// configuration block, or the archive when there is none), a bad magic or count, an item of
// more than DataBlockBytes stored, or none of that kind whose decoded length is `decodedBytes`
// (with `decodedOut`: at most decodedBytes; its length then goes to *decodedOut).
// InputBuffer must exist. Every number is checked before it moves the file or sizes a read.
struct Engine;

const uint8_t* ReadResource(Engine& e, uint32_t blockOffset, uint32_t end, uint16_t kind,
                            uint32_t decodedBytes, uint16_t* storedBytes,
                            uint32_t* decodedOut = nullptr);

// Decodes a stored item into `destination` through the data path's memory mode; true when the
// stream ends cleanly with exactly `decodedBytes` bytes. SlidingWindow must exist.
bool DecodeResource(Engine& e, const uint8_t* stored, uint16_t storedBytes, uint8_t* destination,
                    uint16_t decodedBytes);
