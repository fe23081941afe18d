/*
 * Builds a byte block from a header, a table of fixed-size entries and the items' stored bytes
 * back to back, and parses that table again. An entry holds a kind and two sizes but no offset, so
 * an item's place is the sum of the stored sizes in front of it, and table and bytes must keep the
 * same order. The writer first gathers pointers and sizes and copies the bytes last; the reader
 * walks the same sum against the block's end.
 */
#include "resource_block.h"

#include <cstring>

#include <libdeflate.h>

#include <memory>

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

// An item's stored bytes: raw Deflate at libdeflate's best level, at most one block, which is
// what the stub reads an item into.
std::vector<uint8_t> DeflateItem(const std::vector<uint8_t>& decoded) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(12), libdeflate_free_compressor);
  if (!compressor) throw Failure("out of memory");
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), decoded.size()));
  // The buffer has libdeflate's worst-case size, so the limit that counts is DataBlockBytes, on
  // the compressed size; the decoded size is the caller's to check.
  size_t n = libdeflate_deflate_compress(compressor.get(), decoded.data(), decoded.size(), out.data(),
                                         out.size());
  if (n == 0 || n > DataBlockBytes) throw Failure("a resource item does not fit one block");
  out.resize(n);
  return out;
}

}  // namespace

std::vector<uint8_t> ResourceBlockFor(StubTarget target, const GlyphSets* glyphs,
                                      const std::vector<IconPicture>& icons) {
  struct Item {
    uint16_t kind;
    const uint8_t* stored;
    uint32_t storedBytes, decodedBytes;
  };
  std::vector<Item> items;
  std::vector<std::vector<uint8_t>> packed;
  // Two glyph sets and one entry per icon are the most that get pushed below, so the vector never
  // reallocates.
  packed.reserve(2 + icons.size());  // items keep pointers into it
  if (!IsWindowsTarget(target))  // Windows draws with its own fonts
    items.push_back({ResourceFonts, winsys::kPackedFontTables, winsys::kPackedFontTablesBytes,
                     sizeof winsys::fontTables});
  items.push_back({ResourceMessages, compressedMessageTable, compressedMessageTableBytes, messageTableBytes});
  if (glyphs && !IsWindowsTarget(target)) {
    const std::vector<uint8_t>* sets[2] = {&glyphs->set1x, &glyphs->set2x};
    // The second set is stored as ResourceGlyphs + 1, so the two glyph kinds must stay
    // consecutive. An empty set gets no entry.
    for (int i = 0; i < 2; ++i) {
      if (sets[i]->empty()) continue;
      packed.push_back(DeflateItem(*sets[i]));
      items.push_back({static_cast<uint16_t>(ResourceGlyphs + i), packed.back().data(),
                       static_cast<uint32_t>(packed.back().size()), static_cast<uint32_t>(sets[i]->size())});
    }
  }
  for (const IconPicture& icon : icons) {
    std::vector<uint8_t> words(icon.pixels.size() * 4);
    for (size_t i = 0; i < icon.pixels.size(); ++i) Put32(&words[4 * i], icon.pixels[i]);
    // An entry has no width or height, only the decoded size, which gives the side of a square
    // alone: 9216 bytes are 2304 pixels, so 48 x 48.
    if (icon.width != icon.height || words.size() > DataBlockBytes)
      throw Failure("an icon of " + std::to_string(icon.width) + " x " + std::to_string(icon.height) +
                    " pixels does not fit the resource block");
    packed.push_back(DeflateItem(words));
    items.push_back({ResourceIcon, packed.back().data(), static_cast<uint32_t>(packed.back().size()),
                     static_cast<uint32_t>(words.size())});
  }

  // The block starts zeroed, which leaves bytes 2 and 3 of each entry, written by no Put call, at
  // 0.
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
  // Testing offset >= end first keeps the unsigned subtraction from wrapping.
  if (offset >= end || end - offset < ResourceHeaderBytes)
    throw Failure("the block at " + std::to_string(offset) + " does not lie in front of " + std::to_string(end));
  const uint8_t* p = &front[offset];
  if (std::memcmp(p, ResourceMagic, 4) != 0) throw Failure("no resource block at " + std::to_string(offset));
  uint32_t count = Get16(p + 4);
  if (count > ResourceItemsMax) throw Failure(std::to_string(count) + " items, more than " + std::to_string(ResourceItemsMax));
  // The sum is 64-bit so that a stored size near 4 GiB cannot wrap it back below `end`.
  uint64_t at = uint64_t{offset} + ResourceHeaderBytes + uint64_t{count} * ResourceItemBytes;
  if (at > end) throw Failure("the item table runs past " + std::to_string(end));
  std::vector<ResourceItem> items;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = p + ResourceHeaderBytes + i * ResourceItemBytes;
    ResourceItem item{Get16(e), Get32(e + 4), Get32(e + 8)};
    // With `at` 900 and `end` 1000, an item of 100 bytes passes and one of 101 throws. Bytes left
    // over behind the last item are accepted.
    at += item.storedBytes;
    if (at > end) throw Failure(std::string("the ") + ResourceKindName(item.kind) + " item runs past " + std::to_string(end));
    items.push_back(item);
  }
  return items;
}

// ReadResourceItems calls this with kinds it has not checked, so an unlisted value yields a name,
// not a failure.
const char* ResourceKindName(uint16_t kind) {
  return kind == ResourceFonts       ? "fonts"
         : kind == ResourceMessages ? "messages"
         : kind == ResourceGlyphs   ? "glyphs"
         : kind == ResourceGlyphs2x ? "glyphs 2x"
         : kind == ResourceIcon     ? "icon"
                                    : "unknown";
}

uint32_t AppendResourceBlock(std::vector<uint8_t>& front, const std::vector<uint8_t>& block) {
  // Taken before the insert, while the size still marks where the block will begin.
  uint32_t offset = static_cast<uint32_t>(front.size());
  front.insert(front.end(), block.begin(), block.end());
  return offset;
}

}  // namespace ovse
