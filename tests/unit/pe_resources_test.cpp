// The builder's PE resource rewriter over the Windows stubs it carries: the bare images (which
// have no resources) given a resource section, in front of x86's relocations; a list of resources of
// every shape (named and numbered types and names, several languages, empty data) written as a
// new resource section and read back as the same list in the loader's order; the image's other
// bytes in front of it unchanged; and damaged trees (an entry outside the section, a count past
// its end, a directory that points back at itself) refused with a message, never a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "le_bytes.h"
#include "pe_resources.h"
#include "stub_targets.h"
#include "windows_resources.h"

namespace {

using ovse::PeResource;
using ovse::ResourceId;

ResourceId Named(const char16_t* name) { return ResourceId{0, name}; }

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The Windows stubs this ovse carries (none when it was built without them: nothing to test),
// as they are.
std::vector<std::pair<ovse::StubTarget, std::vector<uint8_t>>> BareStubs() {
  std::vector<std::pair<ovse::StubTarget, std::vector<uint8_t>>> out;
  for (ovse::StubTarget t : {ovse::StubTarget::WindowsX64, ovse::StubTarget::WindowsX86}) {
    std::span<const uint8_t> image = ovse::EmbeddedStubImage(t);
    if (!image.empty()) out.emplace_back(t, std::vector<uint8_t>(image.begin(), image.end()));
  }
  return out;
}

// The same with the resources a package gets (manifest, icon, version).
std::vector<std::pair<ovse::StubTarget, std::vector<uint8_t>>> Stubs() {
  auto out = BareStubs();
  for (auto& [target, image] : out) image = ovse::WithPackageResources(image, ovse::PackageIdentity{});
  return out;
}

struct SectionHeader {
  std::string name;
  uint32_t virtualSize, rva, rawBytes, rawAt;
};

std::vector<SectionHeader> Sections(const std::vector<uint8_t>& image) {
  uint32_t pe = ovse::Get32(&image[0x3C]);
  uint32_t count = ovse::Get16(&image[pe + 6]);
  uint32_t table = pe + 24 + ovse::Get16(&image[pe + 20]);
  std::vector<SectionHeader> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* h = &image[table + 40 * i];
    out.push_back({std::string(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8)),
                   ovse::Get32(h + 8), ovse::Get32(h + 12), ovse::Get32(h + 16), ovse::Get32(h + 20)});
  }
  return out;
}

// Where the stub's resource section starts in the file and in memory.
std::pair<uint32_t, uint32_t> ResourceSection(const std::vector<uint8_t>& image) {
  uint32_t pe = ovse::Get32(&image[0x3C]);
  uint32_t sections = ovse::Get16(&image[pe + 6]);
  uint32_t table = pe + 24 + ovse::Get16(&image[pe + 20]);
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* h = &image[table + 40 * i];
    if (std::string(reinterpret_cast<const char*>(h), 5) == ".rsrc") return {ovse::Get32(h + 20), ovse::Get32(h + 12)};
  }
  ADD_FAILURE() << "no .rsrc";
  return {0, 0};
}

TEST(PeResources, AnImageWithoutResourcesGetsASectionInFrontOfItsRelocations) {
  for (auto& [target, bare] : BareStubs()) {
    SCOPED_TRACE(ovse::TargetName(target));
    EXPECT_TRUE(ovse::ReadPeResources(bare).empty()) << "the bare image carries no resources";
    std::vector<PeResource> list = {
        {ResourceId::Ordinal(ovse::RtManifest), ResourceId::Ordinal(1), 0x0409, Bytes(900, 1)},
        {ResourceId::Ordinal(6), Named(u"x"), 0, Bytes(3000, 2)},
    };
    std::vector<uint8_t> out = ovse::ReplacePeResources(bare, list);
    std::vector<PeResource> back = ovse::ReadPeResources(out);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].data, list[1].data);  // the named type first
    EXPECT_EQ(back[1].data, list[0].data);

    std::vector<SectionHeader> before = Sections(bare), after = Sections(out);
    ASSERT_EQ(after.size(), before.size() + 1);
    bool reloc = before.back().name == ".reloc";
    EXPECT_EQ(reloc, target == ovse::StubTarget::WindowsX86);
    size_t r = reloc ? before.size() - 1 : before.size();
    EXPECT_EQ(after[r].name, ".rsrc");
    // The sections in front as they were, byte for byte; the new one where the relocations
    // were (x86) or behind the last one's memory (x64), in address and file order.
    for (size_t i = 0; i < r; ++i) {
      EXPECT_EQ(after[i].rva, before[i].rva);
      EXPECT_EQ(after[i].rawAt, before[i].rawAt);
    }
    uint32_t headers = ovse::Get32(&bare[ovse::Get32(&bare[0x3C]) + 24 + 60]);
    EXPECT_TRUE(std::equal(bare.begin() + headers, bare.begin() + after[r].rawAt, out.begin() + headers));
    for (size_t i = 1; i < after.size(); ++i) {
      EXPECT_GE(after[i].rva, after[i - 1].rva + std::max(after[i - 1].virtualSize, after[i - 1].rawBytes));
      if (after[i].rawBytes && after[i - 1].rawBytes) EXPECT_EQ(after[i].rawAt, after[i - 1].rawAt + after[i - 1].rawBytes);
    }
    uint32_t pe = ovse::Get32(&out[0x3C]);
    size_t directories = pe + 24 + (target == ovse::StubTarget::WindowsX64 ? 112 : 96);
    EXPECT_EQ(ovse::Get32(&out[directories + 16]), after[r].rva);
    if (reloc) {
      const SectionHeader &was = before.back(), &now = after.back();
      EXPECT_EQ(now.name, ".reloc");
      EXPECT_EQ(ovse::Get32(&out[directories + 40]), now.rva);
      EXPECT_TRUE(std::equal(bare.begin() + was.rawAt, bare.begin() + was.rawAt + was.rawBytes, out.begin() + now.rawAt));
    }
    const SectionHeader& last = after.back();
    EXPECT_EQ(ovse::Get32(&out[pe + 24 + 56]), (last.rva + std::max(last.virtualSize, last.rawBytes) + 0xFFF) / 0x1000 * 0x1000);

    // Headers whose room behind the section table is taken are refused.
    std::vector<uint8_t> full = bare;
    full[pe + 24 + ovse::Get16(&bare[pe + 20]) + 40 * before.size() + 3] = 1;
    try {
      ovse::ReplacePeResources(full, list);
      ADD_FAILURE() << "taken";
    } catch (const ovse::Failure& f) {
      EXPECT_NE(std::string(f.what()).find("no room for one more section"), std::string::npos) << f.what();
    }
  }
}

TEST(PeResources, EveryShapeOfResourceRoundTripsInTheLoadersOrder) {
  for (auto& [target, stub] : Stubs()) {
    SCOPED_TRACE(ovse::TargetName(target));
    std::vector<PeResource> list = ovse::ReadPeResources(stub);
    ASSERT_GE(list.size(), 4u) << "two icons, their group and the manifest";
    list.push_back({Named(u"zeta"), ResourceId::Ordinal(7), 0x0409, Bytes(5, 1)});
    list.push_back({Named(u"Alpha"), Named(u"beta"), 0x0407, Bytes(3000, 2)});
    list.push_back({Named(u"Alpha"), Named(u"BETA2"), 0x0407, {}});
    list.push_back({ResourceId::Ordinal(6), ResourceId::Ordinal(2), 0x0409, Bytes(9, 3)});
    list.push_back({ResourceId::Ordinal(6), ResourceId::Ordinal(2), 0x0407, Bytes(10, 4)});
    list.push_back({ResourceId::Ordinal(6), Named(u"x"), 0, Bytes(1, 5)});
    std::vector<uint8_t> rewritten = ovse::ReplacePeResources(stub, list);
    std::vector<PeResource> back = ovse::ReadPeResources(rewritten);

    // Named types first, by name without regard to case (Alpha, zeta), then ordinals; the
    // same within a type for names, languages ascending.
    std::vector<PeResource> want = list;
    auto key = [](const ResourceId& id) {
      std::u16string upper = id.name;
      for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      return std::make_tuple(!id.IsName(), upper, id.id);
    };
    std::stable_sort(want.begin(), want.end(), [&](const PeResource& a, const PeResource& b) {
      return std::make_tuple(key(a.type), key(a.name), a.language) < std::make_tuple(key(b.type), key(b.name), b.language);
    });
    ASSERT_EQ(back.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(back[i].type, want[i].type);
      EXPECT_EQ(back[i].name, want[i].name);
      EXPECT_EQ(back[i].language, want[i].language);
      EXPECT_EQ(back[i].data, want[i].data);
    }
    // Everything in front of the resource section's data but the headers is as it was.
    uint32_t at = ResourceSection(stub).first;
    EXPECT_TRUE(std::equal(stub.begin() + 0x400, stub.begin() + at, rewritten.begin() + 0x400));
    // Twice the same type, name and language is refused.
    list.push_back(list.back());
    EXPECT_THROW(ovse::ReplacePeResources(stub, list), ovse::Failure);
  }
}

TEST(PeResources, DamagedTreesAreRefusedWithAMessage) {
  for (auto& [target, stub] : Stubs()) {
    SCOPED_TRACE(ovse::TargetName(target));
    auto [file, rva] = ResourceSection(stub);
    // The root directory's first entry, a subdirectory of types; its count of ordinals.
    struct Damage {
      const char* what;
      uint32_t at;
      uint32_t value;
      int bytes;
    } damages[] = {
        {"a root count past the section", file + 14, 0xFFFF, 2},
        {"a subdirectory outside the section", file + 16 + 4, 0x80000000u | 0x00FFFFF0u, 4},
        {"a subdirectory that is the root again", file + 16 + 4, 0x80000000u, 4},
        {"data where a directory belongs", file + 16 + 4, 0x10, 4},
        {"a name outside the section", file + 16, 0x80FFFFF0u, 4},
    };
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.what);
      std::vector<uint8_t> bad = stub;
      if (d.bytes == 2)
        ovse::Put16(&bad[d.at], static_cast<uint16_t>(d.value));
      else
        ovse::Put32(&bad[d.at], d.value);
      try {
        ovse::ReadPeResources(bad);
        ADD_FAILURE() << "taken";
      } catch (const ovse::Failure& f) {
        EXPECT_NE(std::string(f.what()).find("resource"), std::string::npos) << f.what();
      }
    }
    (void)rva;
  }
}

}  // namespace
