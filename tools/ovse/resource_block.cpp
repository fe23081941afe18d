#include "resource_block.h"

#include <cstring>

#include <libdeflate.h>

#include "failure.h"
#include "glyph_sets.h"
#include "le_bytes.h"
#include "platform/limits.h"
#include "package/messages.h"
#include "package/resources.h"
#include "package/sfx_header.h"
#include "platform/winsys/font_format.h"

namespace ovse {

namespace {
// Raw Deflate at libdeflate's best level, as the stub's own tables are packed.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& decoded) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(12);
  if (!c) throw Failure("out of memory");
  std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(c, decoded.size()));
  size_t n = libdeflate_deflate_compress(c, decoded.data(), decoded.size(), packed.data(), packed.size());
  libdeflate_free_compressor(c);
  if (n == 0) throw Failure("cannot compress the glyphs");
  packed.resize(n);
  return packed;
}
}  // namespace

std::vector<uint8_t> ResourceBlockFor(StubTarget target, const GlyphSets* glyphs) {
  struct Item {
    uint16_t kind;
    const uint8_t* stored;
    uint32_t storedBytes, decodedBytes;
  };
  std::vector<Item> items;
  std::vector<uint8_t> packed[2];
  if (!IsWindowsTarget(target))  // Windows draws with its own fonts
    items.push_back({ResourceFonts, winsys::kPackedFontTables, winsys::kPackedFontTablesBytes,
                     sizeof winsys::fontTables});
  items.push_back({ResourceMessages, compressedMessageTable, compressedMessageTableBytes, messageTableBytes});
  if (glyphs && !IsWindowsTarget(target)) {
    const std::vector<uint8_t>* sets[2] = {&glyphs->set1x, &glyphs->set2x};
    for (int i = 0; i < 2; ++i) {
      if (sets[i]->empty()) continue;
      packed[i] = Pack(*sets[i]);
      items.push_back({static_cast<uint16_t>(ResourceGlyphs + i), packed[i].data(),
                       static_cast<uint32_t>(packed[i].size()), static_cast<uint32_t>(sets[i]->size())});
    }
  }

  std::vector<uint8_t> block(ResourceHeaderBytes + items.size() * ResourceItemBytes);
  std::memcpy(block.data(), ResourceMagic, 4);
  Put16(&block[4], static_cast<uint16_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* entry = &block[ResourceHeaderBytes + i * ResourceItemBytes];
    Put16(entry, items[i].kind);
    Put32(entry + 4, items[i].storedBytes);
    Put32(entry + 8, items[i].decodedBytes);
  }
  for (const Item& item : items) block.insert(block.end(), item.stored, item.stored + item.storedBytes);
  return block;
}

std::vector<ResourceItem> ReadResourceItems(const std::vector<uint8_t>& front, uint32_t offset,
                                            uint32_t end) {
  if (end > front.size()) throw Failure("the front is cut short");
  if (offset >= end || end - offset < ResourceHeaderBytes)
    throw Failure("the block at " + std::to_string(offset) + " does not lie in front of " + std::to_string(end));
  const uint8_t* p = &front[offset];
  if (std::memcmp(p, ResourceMagic, 4) != 0) throw Failure("no resource block at " + std::to_string(offset));
  uint32_t count = Get16(p + 4);
  if (count > ResourceItemsMax) throw Failure(std::to_string(count) + " items, more than " + std::to_string(ResourceItemsMax));
  uint64_t at = uint64_t{offset} + ResourceHeaderBytes + uint64_t{count} * ResourceItemBytes;
  if (at > end) throw Failure("the item table runs past " + std::to_string(end));
  std::vector<ResourceItem> items;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = p + ResourceHeaderBytes + i * ResourceItemBytes;
    ResourceItem item{Get16(e), Get32(e + 4), Get32(e + 8)};
    at += item.storedBytes;
    if (at > end) throw Failure(std::string("the ") + ResourceKindName(item.kind) + " item runs past " + std::to_string(end));
    items.push_back(item);
  }
  return items;
}

const char* ResourceKindName(uint16_t kind) {
  return kind == ResourceFonts       ? "fonts"
         : kind == ResourceMessages ? "messages"
         : kind == ResourceGlyphs   ? "glyphs"
         : kind == ResourceGlyphs2x ? "glyphs 2x"
                                    : "unknown";
}

uint32_t AppendResourceBlock(std::vector<uint8_t>& front, const std::vector<uint8_t>& block) {
  uint32_t offset = static_cast<uint32_t>(front.size());
  front.insert(front.end(), block.begin(), block.end());
  return offset;
}

}  // namespace ovse
