#include "pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "failure.h"
#include "le_bytes.h"

namespace ovse {

namespace {

// Offsets within the PE format.
constexpr size_t NewHeaderAt = 0x3C;        // e_lfanew in the MS-DOS header
constexpr size_t FileHeaderBytes = 20;       // behind "PE\0\0"
constexpr size_t SectionHeaderBytes = 40;
constexpr uint32_t DirectoryResource = 2, DirectoryCertificate = 4, DirectoryBaseRelocation = 5;
constexpr uint32_t SectionInitializedData = 0x40, SectionMemoryRead = 0x40000000;
constexpr uint32_t SubdirectoryBit = 0x80000000u, NameBit = 0x80000000u;
// More than any image of ours holds; bounds the walk of a tree whose directories share
// subdirectories.
constexpr size_t MaxResources = 4096;

struct Section {
  char name[9] = {};
  uint32_t virtualSize = 0, rva = 0, rawBytes = 0, rawAt = 0, characteristics = 0;
  size_t headerAt = 0;
  uint32_t MemoryBytes() const { return virtualSize ? virtualSize : rawBytes; }
};

// The headers' numbers, each checked against the file before anything uses it.
struct PeLayout {
  size_t optional = 0;
  bool pe32Plus = false;
  uint32_t fileAlignment = 0, sectionAlignment = 0;
  uint64_t imageBase = 0;
  size_t directories = 0;
  uint32_t directoryCount = 0;
  std::vector<Section> sections;
};

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
uint32_t AlignUp(uint64_t v, uint32_t a) {
  uint64_t r = (v + a - 1) / a * a;
  if (r > 0xFFFFFFFFu) throw Failure("the image would pass 4 GiB");
  return static_cast<uint32_t>(r);
}

PeLayout ReadLayout(std::span<const uint8_t> d) {
  auto bad = [](const std::string& why) { return Failure("the stub image's PE headers: " + why); };
  if (d.size() < 0x40 || d[0] != 'M' || d[1] != 'Z') throw bad("no MS-DOS header");
  uint32_t pe = Get32(&d[NewHeaderAt]);
  if (pe < 0x40 || pe > d.size() - 4 - FileHeaderBytes || Get32(&d[pe]) != 0x00004550)
    throw bad("no PE header inside the image");
  PeLayout l;
  const uint8_t* file = &d[pe + 4];
  uint32_t sectionCount = Get16(file + 2);
  if (Get32(file + 8) != 0 || Get32(file + 12) != 0) throw bad("a COFF symbol table");
  uint32_t optionalBytes = Get16(file + 16);
  l.optional = pe + 4 + FileHeaderBytes;
  if (optionalBytes < 2 || optionalBytes > d.size() - l.optional) throw bad("the optional header runs past the image");
  uint16_t magic = Get16(&d[l.optional]);
  if (magic != 0x10B && magic != 0x20B) throw bad("an unknown optional header");
  l.pe32Plus = magic == 0x20B;
  const uint32_t directoryAt = l.pe32Plus ? 112 : 96;
  if (optionalBytes < directoryAt) throw bad("the optional header is too short");
  const uint8_t* o = &d[l.optional];
  l.sectionAlignment = Get32(o + 32);
  l.fileAlignment = Get32(o + 36);
  l.imageBase = l.pe32Plus ? (Get32(o + 24) | uint64_t{Get32(o + 28)} << 32) : Get32(o + 28);
  l.directoryCount = Get32(o + directoryAt - 4);
  if (l.directoryCount > 16 || directoryAt + 8ull * l.directoryCount > optionalBytes)
    throw bad("the data directory does not fit the optional header");
  l.directories = l.optional + directoryAt;
  if (!PowerOfTwo(l.fileAlignment) || l.fileAlignment < 512 || l.fileAlignment > 0x10000 ||
      !PowerOfTwo(l.sectionAlignment) || l.sectionAlignment < l.fileAlignment)
    throw bad("alignments that are no powers of two, or a section alignment below the file's");
  uint32_t headersBytes = Get32(o + 60);
  size_t table = l.optional + optionalBytes;
  if (sectionCount == 0 || sectionCount > 96 || table + SectionHeaderBytes * sectionCount > headersBytes ||
      headersBytes > d.size())
    throw bad("the section table does not fit the headers");
  uint64_t lastRva = headersBytes, lastRaw = headersBytes;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    Section s;
    s.headerAt = table + SectionHeaderBytes * i;
    const uint8_t* h = &d[s.headerAt];
    std::memcpy(s.name, h, 8);
    s.virtualSize = Get32(h + 8);
    s.rva = Get32(h + 12);
    s.rawBytes = Get32(h + 16);
    s.rawAt = s.rawBytes ? Get32(h + 20) : 0;
    s.characteristics = Get32(h + 36);
    if (s.rva < lastRva || s.rva % l.sectionAlignment != 0)
      throw bad(std::string("section ") + s.name + " overlaps the one before it or is not aligned");
    if (s.rawBytes != 0) {
      if (s.rawAt < lastRaw || s.rawAt > d.size() || s.rawBytes > d.size() - s.rawAt)
        throw bad(std::string("section ") + s.name + "'s file data lies outside the image or out of order");
      lastRaw = uint64_t{s.rawAt} + s.rawBytes;
    }
    lastRva = uint64_t{s.rva} + AlignUp(s.MemoryBytes(), l.sectionAlignment);
    l.sections.push_back(s);
  }
  return l;
}

std::pair<uint32_t, uint32_t> Directory(std::span<const uint8_t> d, const PeLayout& l, uint32_t i) {
  if (i >= l.directoryCount) return {0, 0};
  return {Get32(&d[l.directories + 8 * i]), Get32(&d[l.directories + 8 * i + 4])};
}

// The section whose memory holds `rva`, or -1.
int SectionOf(const PeLayout& l, uint64_t rva) {
  for (size_t i = 0; i < l.sections.size(); ++i) {
    const Section& s = l.sections[i];
    if (rva >= s.rva && rva < uint64_t{s.rva} + s.MemoryBytes()) return static_cast<int>(i);
  }
  return -1;
}

// `n` bytes at `rva`, all in one section's file data.
const uint8_t* AtRva(std::span<const uint8_t> d, const PeLayout& l, uint32_t rva, uint32_t n) {
  int i = SectionOf(l, rva);
  if (i < 0) return nullptr;
  const Section& s = l.sections[i];
  uint32_t within = rva - s.rva;
  if (within > s.rawBytes || n > s.rawBytes - within) return nullptr;
  return &d[s.rawAt + within];
}

// The resource tree of the section `s`: offsets inside it, three levels (type, name,
// language), data anywhere in the image's file data.
class TreeReader {
 public:
  TreeReader(std::span<const uint8_t> d, const PeLayout& l, const Section& s, uint32_t treeRva)
      : d_(d), l_(l) {
    uint32_t within = treeRva - s.rva;
    uint32_t bytes = std::min(s.rawBytes, s.MemoryBytes());
    if (within >= bytes) throw Failure("the resource directory lies outside its section's data");
    tree_ = &d[s.rawAt + within];
    size_ = bytes - within;
  }

  void Read(std::vector<PeResource>& out) {
    ForEach(0, [&](const ResourceId& type, uint32_t typeDir) {
      ForEach(typeDir, [&](const ResourceId& name, uint32_t nameDir) {
        Entries(nameDir, [&](const ResourceId& language, uint32_t target) {
          if (target & SubdirectoryBit) throw Failure("a fourth level in the resource tree");
          if (language.IsName()) throw Failure("a language given by name");
          if (target > size_ || size_ - target < 16) throw Failure("a data entry outside the section");
          uint32_t rva = Get32(tree_ + target), bytes = Get32(tree_ + target + 4);
          const uint8_t* data = AtRva(d_, l_, rva, bytes);
          if (!data) throw Failure("resource data outside the image's file data");
          if (out.size() >= MaxResources) throw Failure("more than " + std::to_string(MaxResources) + " resources");
          out.push_back(PeResource{type, name, language.id, std::vector<uint8_t>(data, data + bytes)});
        });
      });
    });
  }

 private:
  template <class F>
  void ForEach(uint32_t dir, F f) {
    Entries(dir, [&](const ResourceId& id, uint32_t target) {
      if (!(target & SubdirectoryBit)) throw Failure("data where the resource tree needs a directory");
      f(id, target & ~SubdirectoryBit);
    });
  }

  template <class F>
  void Entries(uint32_t dir, F f) {
    if (dir > size_ || size_ - dir < 16) throw Failure("a resource directory outside the section");
    if (++visited_ > MaxResources * 3) throw Failure("a resource tree that loops");
    uint32_t count = uint32_t{Get16(tree_ + dir + 12)} + Get16(tree_ + dir + 14);
    if (count > (size_ - dir - 16) / 8) throw Failure("a resource directory's entries run past the section");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = tree_ + dir + 16 + 8 * i;
      uint32_t name = Get32(e), target = Get32(e + 4);
      ResourceId id;
      if (name & NameBit) {
        uint32_t at = name & ~NameBit;
        if (at > size_ || size_ - at < 2) throw Failure("a resource name outside the section");
        uint32_t chars = Get16(tree_ + at);
        if (chars == 0 || chars > (size_ - at - 2) / 2) throw Failure("a resource name outside the section");
        for (uint32_t c = 0; c < chars; ++c) id.name.push_back(static_cast<char16_t>(Get16(tree_ + at + 2 + 2 * c)));
      } else {
        if (name > 0xFFFF) throw Failure("a resource ordinal above 65535");
        id.id = static_cast<uint16_t>(name);
      }
      f(id, target);
    }
  }

  std::span<const uint8_t> d_;
  const PeLayout& l_;
  const uint8_t* tree_ = nullptr;
  uint32_t size_ = 0;
  size_t visited_ = 0;
};

// Named entries first, by their names as upper case, then ordinals ascending.
bool IdLess(const ResourceId& a, const ResourceId& b) {
  if (a.IsName() != b.IsName()) return a.IsName();
  if (!a.IsName()) return a.id < b.id;
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

struct IdOrder {
  bool operator()(const ResourceId& a, const ResourceId& b) const { return IdLess(a, b); }
};

}  // namespace

std::vector<PeResource> ReadPeResources(std::span<const uint8_t> image) {
  PeLayout l = ReadLayout(image);
  auto [rva, bytes] = Directory(image, l, DirectoryResource);
  std::vector<PeResource> out;
  if (rva == 0) return out;
  int s = SectionOf(l, rva);
  if (s < 0) throw Failure("the resource directory lies in no section");
  try {
    TreeReader(image, l, l.sections[s], rva).Read(out);
  } catch (const Failure& f) {
    throw Failure(std::string("the image's resources: ") + f.what());
  }
  return out;
}

std::vector<uint8_t> EncodeResourceSection(const std::vector<PeResource>& resources, uint32_t sectionRva) {
  // type -> name -> language -> the resource
  std::map<ResourceId, std::map<ResourceId, std::map<uint16_t, const PeResource*>, IdOrder>, IdOrder> tree;
  for (const PeResource& r : resources) {
    const PeResource*& slot = tree[r.type][r.name][r.language];
    if (slot) throw Failure("two resources of one type, name and language");
    slot = &r;
  }
  // Sizes first: every directory, then the data entries, the names, the data.
  auto directoryBytes = [](size_t entries) { return 16 + 8 * static_cast<uint32_t>(entries); };
  uint32_t at = directoryBytes(tree.size());
  std::vector<uint32_t> typeDirs, nameDirs;
  for (auto& [type, names] : tree) {
    typeDirs.push_back(at);
    at += directoryBytes(names.size());
  }
  for (auto& [type, names] : tree)
    for (auto& [name, languages] : names) {
      nameDirs.push_back(at);
      at += directoryBytes(languages.size());
    }
  uint32_t dataEntries = at;
  at += 16 * static_cast<uint32_t>(resources.size());
  std::map<std::u16string, uint32_t> nameAt;  // each name once, where it lies
  auto placeName = [&](const ResourceId& id) {
    if (!id.IsName() || nameAt.count(id.name)) return;
    if (id.name.size() > 0xFFFF) throw Failure("a resource name over 65535 characters");
    nameAt[id.name] = at;
    at += 2 + 2 * static_cast<uint32_t>(id.name.size());
  };
  for (auto& [type, typeNames] : tree) {
    placeName(type);
    for (auto& [name, languages] : typeNames) placeName(name);
  }

  std::vector<uint8_t> out(at);
  for (auto& [text, offset] : nameAt) {
    Put16(&out[offset], static_cast<uint16_t>(text.size()));
    for (size_t c = 0; c < text.size(); ++c) Put16(&out[offset + 2 + 2 * c], text[c]);
  }
  auto writeDirectory = [&](uint32_t dir, uint16_t named, uint16_t ids) {
    Put16(&out[dir + 12], named);
    Put16(&out[dir + 14], ids);
  };
  auto entryName = [&](const ResourceId& id) { return id.IsName() ? (NameBit | nameAt[id.name]) : id.id; };
  auto counts = [](const auto& level) {
    uint16_t named = 0;
    for (auto& [id, _] : level) named += id.IsName();
    return std::pair<uint16_t, uint16_t>(named, static_cast<uint16_t>(level.size() - named));
  };
  auto [rootNamed, rootIds] = counts(tree);
  writeDirectory(0, rootNamed, rootIds);
  size_t t = 0, n = 0, entry = 0;
  for (auto& [type, typeNames] : tree) {
    Put32(&out[16 + 8 * t], entryName(type));
    Put32(&out[16 + 8 * t + 4], SubdirectoryBit | typeDirs[t]);
    auto [named, ids] = counts(typeNames);
    writeDirectory(typeDirs[t], named, ids);
    size_t k = 0;
    for (auto& [name, languages] : typeNames) {
      uint32_t e = typeDirs[t] + 16 + 8 * static_cast<uint32_t>(k++);
      Put32(&out[e], entryName(name));
      Put32(&out[e + 4], SubdirectoryBit | nameDirs[n]);
      writeDirectory(nameDirs[n], 0, static_cast<uint16_t>(languages.size()));
      size_t j = 0;
      for (auto& [language, resource] : languages) {
        uint32_t le = nameDirs[n] + 16 + 8 * static_cast<uint32_t>(j++);
        uint32_t dataEntry = dataEntries + 16 * static_cast<uint32_t>(entry++);
        Put32(&out[le], language);
        Put32(&out[le + 4], dataEntry);
        // The data itself on an 8-byte boundary behind everything before it.
        out.resize((out.size() + 7) & ~size_t{7});
        uint64_t rva = uint64_t{sectionRva} + out.size();
        if (rva > 0xFFFFFFFFu || resource->data.size() > 0xFFFFFFFFu) throw Failure("resources past 4 GiB");
        Put32(&out[dataEntry], static_cast<uint32_t>(rva));
        Put32(&out[dataEntry + 4], static_cast<uint32_t>(resource->data.size()));
        out.insert(out.end(), resource->data.begin(), resource->data.end());
      }
      ++n;
    }
    ++t;
  }
  return out;
}

std::vector<uint8_t> ReplacePeResources(std::span<const uint8_t> image, const std::vector<PeResource>& resources) {
  PeLayout l = ReadLayout(image);
  auto bad = [](const std::string& why) { return Failure("the stub image's resources cannot be rewritten: " + why); };
  if (Directory(image, l, DirectoryCertificate).second != 0) throw bad("the image is signed (sign the package instead)");
  auto [treeRva, treeBytes] = Directory(image, l, DirectoryResource);
  auto [relocRva, relocBytes] = Directory(image, l, DirectoryBaseRelocation);
  int relocSection = relocRva ? SectionOf(l, relocRva) : -1;
  size_t last = l.sections.size() - 1;
  uint64_t fileEnd = 0;
  for (const Section& s : l.sections) fileEnd = std::max<uint64_t>(fileEnd, uint64_t{s.rawAt} + s.rawBytes);
  // The resource section `res` is the r-th: the image's own, or (an image without resources)
  // a new one in front of the base relocations when they come last, else behind every section.
  Section res;
  size_t r = 0;
  const bool added = treeRva == 0;
  if (!added) {
    int found = SectionOf(l, treeRva);
    if (found < 0 || l.sections[found].rva != treeRva || l.sections[found].rawBytes == 0)
      throw bad("the resource directory does not start a section of its own");
    r = static_cast<size_t>(found);
    res = l.sections[r];
  } else {
    if (l.directoryCount <= DirectoryBaseRelocation) throw bad("its data directory has no entry for resources");
    size_t tableEnd = l.sections.back().headerAt + SectionHeaderBytes;
    uint32_t headersBytes = Get32(&image[l.optional + 60]);
    if (tableEnd + SectionHeaderBytes > headersBytes ||
        std::any_of(&image[tableEnd], &image[tableEnd + SectionHeaderBytes], [](uint8_t b) { return b != 0; }))
      throw bad("its headers have no room for one more section");
    if (fileEnd % l.fileAlignment != 0) throw bad("its sections' file data does not end on a file alignment step");
    bool beforeReloc = relocSection == static_cast<int>(last);
    r = beforeReloc ? last : l.sections.size();
    const Section& prior = l.sections[r - 1];
    std::memcpy(res.name, ".rsrc", 6);
    res.rva = beforeReloc ? l.sections[last].rva : AlignUp(uint64_t{prior.rva} + prior.MemoryBytes(), l.sectionAlignment);
    res.rawAt = beforeReloc ? l.sections[last].rawAt : static_cast<uint32_t>(fileEnd);
    res.characteristics = SectionInitializedData | SectionMemoryRead;
    res.headerAt = l.sections[0].headerAt + SectionHeaderBytes * r;
  }
  // Behind the resource section only the base relocations may follow: they move up whole.
  size_t behind = l.sections.size() - r - (added ? 0 : 1);
  if (behind > 1 || (behind == 1 && relocSection != static_cast<int>(last)))
    throw bad("sections other than the base relocations follow it");
  for (uint32_t i = 0; i < l.directoryCount; ++i) {
    if (i == DirectoryResource || i == DirectoryBaseRelocation || i == DirectoryCertificate) continue;
    auto [rva, bytes] = Directory(image, l, i);
    if (rva != 0 && uint64_t{rva} + bytes > res.rva)
      if (SectionOf(l, rva) >= static_cast<int>(r))
        throw bad("data directory " + std::to_string(i) + " lies in a section that moves");
  }
  if (res.rawAt + res.rawBytes != (behind ? l.sections[last].rawAt : fileEnd))
    throw bad("its file data is not followed by the relocations' or the end of the sections");

  // Every relocation fixes a place in front of the resource section and names an address
  // there, so that moving the sections behind it changes nothing they fix.
  if (relocSection >= 0) {
    const uint8_t* p = AtRva(image, l, relocRva, relocBytes);
    if (!p) throw bad("the relocations lie outside the image's file data");
    for (uint32_t at = 0; at + 8 <= relocBytes;) {
      uint32_t page = Get32(p + at), blockBytes = Get32(p + at + 4);
      if (blockBytes < 8 || blockBytes > relocBytes - at || blockBytes % 2) throw bad("a relocation block out of bounds");
      for (uint32_t e = at + 8; e + 2 <= at + blockBytes; e += 2) {
        uint16_t v = Get16(p + e);
        unsigned type = v >> 12;
        if (type == 0) continue;  // padding
        if (type != 3 && type != 10) throw bad("a relocation of type " + std::to_string(type));
        uint32_t width = type == 10 ? 8 : 4;
        uint64_t place = uint64_t{page} + (v & 0xFFF);
        const uint8_t* fixed = place + width <= res.rva ? AtRva(image, l, static_cast<uint32_t>(place), width) : nullptr;
        if (!fixed) throw bad("a relocation that fixes a place in a section that moves, or none");
        uint64_t target = width == 8 ? (Get32(fixed) | uint64_t{Get32(fixed + 4)} << 32) : Get32(fixed);
        if (target >= l.imageBase + res.rva) throw bad("an address into a section that moves");
      }
      at += blockBytes;
    }
  }

  std::vector<uint8_t> section = EncodeResourceSection(resources, res.rva);
  uint32_t virtualBytes = static_cast<uint32_t>(section.size());
  uint32_t rawBytes = AlignUp(section.size(), l.fileAlignment);
  section.resize(rawBytes);
  std::vector<uint8_t> out(image.begin(), image.begin() + res.rawAt);
  out.insert(out.end(), section.begin(), section.end());
  size_t relocHeaderAt = behind ? l.sections[last].headerAt : 0;
  if (added) {
    // The new header takes the relocations' place in the table (sections stay in address
    // order); theirs moves one down, into the room the headers keep.
    if (behind) {
      std::memmove(&out[relocHeaderAt + SectionHeaderBytes], &out[relocHeaderAt], SectionHeaderBytes);
      relocHeaderAt += SectionHeaderBytes;
    }
    uint8_t* h = &out[res.headerAt];
    std::memset(h, 0, SectionHeaderBytes);
    std::memcpy(h, res.name, 8);
    Put32(h + 12, res.rva);
    Put32(h + 20, res.rawAt);
    Put32(h + 36, res.characteristics);
    size_t fileHeader = l.optional - FileHeaderBytes;
    Put16(&out[fileHeader + 2], static_cast<uint16_t>(l.sections.size() + 1));
  }
  Put32(&out[res.headerAt + 8], virtualBytes);
  Put32(&out[res.headerAt + 16], rawBytes);
  uint32_t nextRva = AlignUp(uint64_t{res.rva} + virtualBytes, l.sectionAlignment);
  if (behind) {
    const Section& reloc = l.sections[last];
    uint32_t moved = nextRva;
    Put32(&out[relocHeaderAt + 12], moved);
    Put32(&out[relocHeaderAt + 20], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), image.begin() + reloc.rawAt, image.begin() + reloc.rawAt + reloc.rawBytes);
    Put32(&out[l.directories + 8 * DirectoryBaseRelocation], relocRva - reloc.rva + moved);
    nextRva = AlignUp(uint64_t{moved} + reloc.MemoryBytes(), l.sectionAlignment);
  }
  // Whatever followed the sections (the front of an earlier package, say) follows them still.
  out.insert(out.end(), image.begin() + fileEnd, image.end());
  uint8_t* o = &out[l.optional];
  Put32(o + 56, nextRva);  // SizeOfImage
  if (res.characteristics & SectionInitializedData)
    Put32(o + 8, Get32(o + 8) - res.rawBytes + rawBytes);  // SizeOfInitializedData
  Put32(&out[l.directories + 8 * DirectoryResource], res.rva);
  Put32(&out[l.directories + 8 * DirectoryResource + 4], virtualBytes);
  return out;
}

const PeResource* FindResource(const std::vector<PeResource>& resources, uint16_t type, uint16_t name) {
  for (const PeResource& r : resources)
    if (r.type == ResourceId::Ordinal(type) && r.name == ResourceId::Ordinal(name)) return &r;
  return nullptr;
}

void SetResource(std::vector<PeResource>& resources, PeResource resource) {
  auto same = [&](const PeResource& r) { return r.type == resource.type && r.name == resource.name; };
  auto first = std::find_if(resources.begin(), resources.end(), same);
  if (first == resources.end()) {
    resources.push_back(std::move(resource));
    return;
  }
  *first = std::move(resource);
  resources.erase(std::remove_if(first + 1, resources.end(), same), resources.end());
}

uint64_t PeChecksumOffset(std::span<const uint8_t> image) {
  try {
    return ReadLayout(image).optional + 64;
  } catch (const Failure&) {
    return 0;
  }
}

uint32_t PeChecksum(uint64_t fileBytes, uint64_t checksumAt,
                    const std::function<void(uint64_t, uint8_t*, size_t)>& read) {
  uint64_t sum = 0;
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t at = 0; at < fileBytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), fileBytes - at));
    read(at, block.data(), n);
    for (size_t i = 0; i < n; i += 2) {
      uint64_t offset = at + i;
      if (offset >= checksumAt && offset < checksumAt + 4) continue;
      uint32_t word = block[i] | (i + 1 < n ? block[i + 1] << 8 : 0);
      sum += word;
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    at += n;  // blocks are an even number of bytes: words never straddle them
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>((sum & 0xFFFF) + fileBytes);
}

}  // namespace ovse
