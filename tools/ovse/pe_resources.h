// A PE image's resources as a list of (type, name, language, bytes), read from its .rsrc
// section and written back as a new one. The rewrite grows or shrinks the image: the resource
// section must be the image's last but for a base relocation section behind it (which moves up
// whole: its blocks name RVAs of other sections only), and every number of the headers it reads
// or moves is checked first; SizeOfImage, SizeOfInitializedData, the resource and relocation
// directory entries and the sections' sizes and places are set to match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ovse {

// A resource type or name: an ordinal, or a string (UTF-16) when `name` is not empty.
struct ResourceId {
  uint16_t id = 0;
  std::u16string name;
  static ResourceId Ordinal(uint16_t id) { return ResourceId{id, {}}; }
  bool IsName() const { return !name.empty(); }
  bool operator==(const ResourceId&) const = default;
};

// The predefined types this builder writes or reads.
constexpr uint16_t RtIcon = 3, RtGroupIcon = 14, RtVersion = 16, RtManifest = 24;
constexpr uint16_t LanguageNeutral = 0, LanguageEnUs = 0x0409;

struct PeResource {
  ResourceId type, name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

// Every resource of the image in the order of its tree; throws Failure naming what is wrong
// when the headers or the tree do not hold (an offset outside the section, a loop, a count
// past the section's end). An image without resources gives an empty list.
std::vector<PeResource> ReadPeResources(std::span<const uint8_t> image);

// The section's bytes for `resources` placed at `sectionRva`: the tree (named entries first,
// by name, then ordinals ascending, as the loader's binary search needs), the data entries,
// the names, then each resource's bytes on an 8-byte boundary.
std::vector<uint8_t> EncodeResourceSection(const std::vector<PeResource>& resources, uint32_t sectionRva);

// `image` with its resource section replaced by one holding `resources`, or given one when it
// has none (its headers must keep zeroed room for one more section header: the section goes in
// front of the base relocations when they come last, else behind every section); bytes behind
// the last section's file data stay behind it. The image must be unsigned.
std::vector<uint8_t> ReplacePeResources(std::span<const uint8_t> image, const std::vector<PeResource>& resources);

// The first resource of `type` and `name` in any language, or nullptr.
const PeResource* FindResource(const std::vector<PeResource>& resources, uint16_t type, uint16_t name);
// Replaces every resource of `type` and `name` (in any language) by `resource`, or adds it.
void SetResource(std::vector<PeResource>& resources, PeResource resource);

// The PE checksum of a whole file, the CheckSum field (4 bytes at `checksumAt`) counted as
// zero: the 16-bit one's complement sum of its words, plus its length. `read` fills a buffer
// from an offset; the file is read once, in blocks.
uint32_t PeChecksum(uint64_t fileBytes, uint64_t checksumAt,
                    const std::function<void(uint64_t offset, uint8_t* out, size_t n)>& read);
// Where the CheckSum field lies in a PE image's headers, and its value; 0 when not a PE image.
uint64_t PeChecksumOffset(std::span<const uint8_t> image);

}  // namespace ovse
