#include "pe_resources.h"

#include <algorithm>
#include <map>

#include "failure.h"
#include "le_bytes.h"

namespace ovse {
namespace {

constexpr uint32_t kRtIcon = 3, kRtGroupIcon = 14;
constexpr uint32_t kSubdirectory = 0x80000000u;

[[noreturn]] void Refuse(const std::string& what) {
  throw Failure("the Windows stub image's resources cannot take the icon: " + what);
}

uint32_t Align(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

struct Section {
  size_t header;  // the section header's offset in the image
  uint32_t virtualSize, rva, rawSize, rawAt;
};

// One resource: its data and code page, by type, id and language.
struct Leaf {
  std::vector<uint8_t> data;
  uint32_t codePage = 0;
};
using Tree = std::map<uint32_t, std::map<uint32_t, std::map<uint32_t, Leaf>>>;

// The resource tree of the section `s` of `image`, every offset checked against the section.
Tree ReadTree(std::span<const uint8_t> image, const Section& s) {
  std::span<const uint8_t> rsrc = image.subspan(s.rawAt, std::min(s.rawSize, s.virtualSize));
  auto directory = [&](uint32_t at, auto&& each) {
    if (at > rsrc.size() || rsrc.size() - at < 16) Refuse("a directory outside the section");
    uint32_t named = Get16(&rsrc[at + 12]), ids = Get16(&rsrc[at + 14]);
    if (named) Refuse("named resources");
    if ((rsrc.size() - at - 16) / 8 < ids) Refuse("a directory's entries outside the section");
    for (uint32_t i = 0; i < ids; ++i) each(Get32(&rsrc[at + 16 + 8 * i]), Get32(&rsrc[at + 20 + 8 * i]));
  };
  Tree tree;
  directory(0, [&](uint32_t type, uint32_t typeAt) {
    if (!(typeAt & kSubdirectory)) Refuse("data at the type level");
    directory(typeAt & ~kSubdirectory, [&](uint32_t id, uint32_t idAt) {
      if (!(idAt & kSubdirectory)) Refuse("data at the name level");
      directory(idAt & ~kSubdirectory, [&](uint32_t language, uint32_t dataAt) {
        if ((dataAt & kSubdirectory) || dataAt > rsrc.size() || rsrc.size() - dataAt < 16)
          Refuse("a data entry outside the section");
        uint32_t rva = Get32(&rsrc[dataAt]), size = Get32(&rsrc[dataAt + 4]);
        if (rva < s.rva || rva - s.rva > rsrc.size() || size > rsrc.size() - (rva - s.rva))
          Refuse("resource data outside the section");
        const uint8_t* d = &rsrc[rva - s.rva];
        tree[type][id][language] = Leaf{std::vector<uint8_t>(d, d + size), Get32(&rsrc[dataAt + 8])};
      });
    });
  });
  return tree;
}

// The section's bytes for `tree` at `rva`: the three levels of directories, the data entries,
// then the data, each item 8-byte aligned.
std::vector<uint8_t> WriteTree(const Tree& tree, uint32_t rva) {
  size_t directories = 16 + 8 * tree.size(), leaves = 0;
  for (const auto& [type, ids] : tree) {
    directories += 16 + 8 * ids.size();
    for (const auto& [id, languages] : ids) directories += 16 + 8 * languages.size(), leaves += languages.size();
  }
  std::vector<uint8_t> out(directories + 16 * leaves);
  size_t nextDirectory = 0, nextEntry = directories;
  auto newDirectory = [&](size_t count) {
    size_t at = nextDirectory;
    Put16(&out[at + 14], static_cast<uint16_t>(count));
    nextDirectory += 16 + 8 * count;
    return at;
  };
  size_t root = newDirectory(tree.size()), i = 0;
  for (const auto& [type, ids] : tree) {
    size_t typeDir = newDirectory(ids.size());
    Put32(&out[root + 16 + 8 * i], type);
    Put32(&out[root + 20 + 8 * i++], static_cast<uint32_t>(typeDir) | kSubdirectory);
    size_t j = 0;
    for (const auto& [id, languages] : ids) {
      size_t idDir = newDirectory(languages.size());
      Put32(&out[typeDir + 16 + 8 * j], id);
      Put32(&out[typeDir + 20 + 8 * j++], static_cast<uint32_t>(idDir) | kSubdirectory);
      size_t k = 0;
      for (const auto& [language, leaf] : languages) {
        Put32(&out[idDir + 16 + 8 * k], language);
        Put32(&out[idDir + 20 + 8 * k++], static_cast<uint32_t>(nextEntry));
        out.resize(Align(static_cast<uint32_t>(out.size()), 8));
        Put32(&out[nextEntry], rva + static_cast<uint32_t>(out.size()));
        Put32(&out[nextEntry + 4], static_cast<uint32_t>(leaf.data.size()));
        Put32(&out[nextEntry + 8], leaf.codePage);
        nextEntry += 16;
        out.insert(out.end(), leaf.data.begin(), leaf.data.end());
      }
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> ReplaceIconResources(std::span<const uint8_t> image, const std::vector<uint8_t>& ico) {
  if (image.size() < 0x40) Refuse("no PE header");
  uint32_t pe = Get32(&image[0x3C]);
  if (pe > image.size() - 24 || Get32(&image[pe]) != 0x4550) Refuse("no PE header");
  size_t optional = pe + 24, optionalSize = Get16(&image[pe + 20]);
  unsigned sections = Get16(&image[pe + 6]);
  bool plus = Get16(&image[optional]) == 0x20B;
  size_t dataDirectory = optional + (plus ? 112 : 96);
  size_t sectionTable = optional + optionalSize;
  if (sectionTable + 40 * size_t{sections} > image.size() || dataDirectory + 8 * 6 > sectionTable)
    Refuse("headers outside the image");
  if (Get32(&image[dataDirectory + 8 * 4 + 4]) != 0) Refuse("it is signed");
  uint32_t sectionAlignment = Get32(&image[optional + 32]), fileAlignment = Get32(&image[optional + 36]);
  if (sectionAlignment == 0 || fileAlignment == 0) Refuse("no alignment");

  std::vector<Section> table;
  for (unsigned i = 0; i < sections; ++i) {
    size_t h = sectionTable + 40 * i;
    table.push_back({h, Get32(&image[h + 8]), Get32(&image[h + 12]), Get32(&image[h + 16]), Get32(&image[h + 20])});
  }
  uint32_t resourceRva = Get32(&image[dataDirectory + 8 * 2]);
  auto rsrc = std::find_if(table.begin(), table.end(), [&](const Section& s) { return s.rva == resourceRva; });
  if (rsrc == table.end() || rsrc->rawAt == 0) Refuse("no resource section");
  size_t index = static_cast<size_t>(rsrc - table.begin());
  for (size_t i = index + 1; i < table.size(); ++i)
    if (std::string(reinterpret_cast<const char*>(&image[table[i].header]), 6) != std::string(".reloc", 6))
      Refuse("a section other than .reloc behind it");
  const Section& last = table.back();
  if (uint64_t{last.rawAt} + last.rawSize != image.size() || rsrc->rawAt > image.size() ||
      rsrc->rawSize > image.size() - rsrc->rawAt)
    Refuse("bytes behind its last section, or a section outside the image");

  Tree tree = ReadTree(image, *rsrc);
  uint32_t language = 0x0409;  // the stub's own icon group's, when it has one
  if (auto g = tree.find(kRtGroupIcon); g != tree.end() && !g->second.empty() && !g->second.begin()->second.empty())
    language = g->second.begin()->second.begin()->first;
  tree.erase(kRtIcon);
  tree.erase(kRtGroupIcon);
  // The group: GRPICONDIR (reserved, type 1, count), then per image its directory entry's
  // first 12 bytes and the RT_ICON's id in place of the file offset.
  unsigned count = Get16(&ico[4]);
  std::vector<uint8_t> group(6 + 14 * size_t{count});
  Put16(&group[2], 1);
  Put16(&group[4], static_cast<uint16_t>(count));
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* e = &ico[6 + 16 * i];
    std::copy(e, e + 12, &group[6 + 14 * i]);
    Put16(&group[6 + 14 * i + 12], static_cast<uint16_t>(i + 1));
    uint32_t size = Get32(e + 8), at = Get32(e + 12);
    tree[kRtIcon][i + 1][language] = Leaf{std::vector<uint8_t>(&ico[at], &ico[at] + size), 0};
  }
  tree[kRtGroupIcon][1][language] = Leaf{group, 0};

  std::vector<uint8_t> section = WriteTree(tree, rsrc->rva);
  uint32_t virtualSize = static_cast<uint32_t>(section.size());
  uint32_t rawSize = Align(virtualSize, fileAlignment);
  section.resize(rawSize);
  std::vector<uint8_t> out(image.begin(), image.begin() + rsrc->rawAt);
  out.insert(out.end(), section.begin(), section.end());
  Put32(&out[rsrc->header + 8], virtualSize);
  Put32(&out[rsrc->header + 16], rawSize);
  Put32(&out[dataDirectory + 8 * 2 + 4], virtualSize);
  // The sections behind it (.reloc) move behind the new one, their contents unchanged: base
  // relocations name places in the code and data, not in themselves.
  uint32_t rva = Align(rsrc->rva + virtualSize, sectionAlignment);
  for (size_t i = index + 1; i < table.size(); ++i) {
    const Section& s = table[i];
    Put32(&out[s.header + 12], rva);
    Put32(&out[s.header + 20], static_cast<uint32_t>(out.size()));
    if (Get32(&out[dataDirectory + 8 * 5]) == s.rva) Put32(&out[dataDirectory + 8 * 5], rva);
    out.insert(out.end(), image.begin() + s.rawAt, image.begin() + s.rawAt + s.rawSize);
    rva = Align(rva + s.virtualSize, sectionAlignment);
  }
  Put32(&out[optional + 56], rva);  // SizeOfImage
  int64_t grown = int64_t{rawSize} - rsrc->rawSize;
  Put32(&out[optional + 8], static_cast<uint32_t>(Get32(&out[optional + 8]) + grown));  // SizeOfInitializedData
  return out;
}

}  // namespace ovse
