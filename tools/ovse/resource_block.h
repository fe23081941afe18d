// The resource block a package's stub reads its fonts and message table from (the format is
// the stub's, package/resources.h): writing it for a target, and reading it back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ico_file.h"
#include "stub_targets.h"

namespace ovse {

struct ResourceItem {
  uint16_t kind = 0;
  uint32_t storedBytes = 0;
  uint32_t decodedBytes = 0;
};

struct GlyphSets;

// The block the stub for `target` needs: the fonts' tables (Linux) and the message table,
// as this build of ovse made them with its stubs, and for Linux the package's glyph sets
// (`glyphs`, null: none), then one item for each of `icons` (square images the dialog shows).
// Throws Failure when an item would not fit one block.
std::vector<uint8_t> ResourceBlockFor(StubTarget target, const GlyphSets* glyphs = nullptr,
                                      const std::vector<IconPicture>& icons = {});

// The items of the block at `offset` of `front` (bytes 0 up to `end`: the configuration block,
// or stubSize), checked as the stub checks them; throws Failure with what is wrong.
std::vector<ResourceItem> ReadResourceItems(const std::vector<uint8_t>& front, uint32_t offset,
                                            uint32_t end);

// "fonts", "messages", "glyphs", "glyphs 2x", "icon", or "unknown"
const char* ResourceKindName(uint16_t kind);

// Puts `block` behind `front` and returns its offset, the header's resourceOffset.
uint32_t AppendResourceBlock(std::vector<uint8_t>& front, const std::vector<uint8_t>& block);

}  // namespace ovse
