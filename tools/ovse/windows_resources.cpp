#include "windows_resources.h"

#include <algorithm>
#include <cstring>

#include "failure.h"
#include "le_bytes.h"

// The stubs' manifest and generated icon, carried by ovse (CMakeLists.txt); the icon is empty
// when this ovse was built without the Windows stubs.
extern "C" const unsigned char ovse_windows_manifest[], ovse_windows_manifest_end[];
extern "C" const unsigned char ovse_windows_icon[], ovse_windows_icon_end[];

namespace ovse {

namespace {

constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t FixedInfoStructVersion = 0x00010000;
constexpr uint32_t FileFlagsMask = 0x3F;     // VS_FFI_FILEFLAGSMASK
constexpr uint32_t FileOsNtWindows32 = 0x00040004;
constexpr uint32_t FileTypeApp = 1;
constexpr uint16_t LanguageUsEnglish = 0x0409, CodePageUnicode = 0x04B0;
constexpr size_t FixedInfoBytes = 52;

std::u16string Utf16(const std::string& s, const char* what) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char lead = static_cast<unsigned char>(s[i]);
    unsigned more = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                  : lead >= 0xF0 && lead <= 0xF4 ? 3 : 4;
    if (more == 4 || more > s.size() - i - 1) throw Failure(std::string(what) + ": not valid UTF-8");
    uint32_t code = more ? lead & (0x3F >> more) : lead;
    for (unsigned k = 1; k <= more; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) throw Failure(std::string(what) + ": not valid UTF-8");
      code = code << 6 | (c & 0x3F);
    }
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
      throw Failure(std::string(what) + ": not valid UTF-8");
    if (code == 0) throw Failure(std::string(what) + ": holds a NUL");
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | code >> 10));
      out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += more + 1;
  }
  return out;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void Align4(std::vector<uint8_t>& v) { v.resize((v.size() + 3) & ~size_t{3}); }

void PutWide(std::vector<uint8_t>& v, const std::u16string& s) {
  for (char16_t c : s) ByteSink(v).U16(c);
  ByteSink(v).U16(0);
}

// One node of the version resource: wLength, wValueLength, wType (1 text, 0 binary), the key,
// the value on a 4-byte boundary, then the children each on one. wLength covers the node up to
// the end of its last child or value, not the padding behind it.
std::vector<uint8_t> Node(const std::u16string& key, const std::vector<uint8_t>& value, uint16_t valueLength,
                          bool text, const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> v(6);
  PutWide(v, key);
  Align4(v);
  v.insert(v.end(), value.begin(), value.end());
  for (const std::vector<uint8_t>& child : children) {
    Align4(v);
    v.insert(v.end(), child.begin(), child.end());
  }
  if (v.size() > 0xFFFF) throw Failure("the version resource would pass 65,535 bytes");
  Put16(&v[0], static_cast<uint16_t>(v.size()));
  Put16(&v[2], valueLength);
  Put16(&v[4], text ? 1 : 0);
  return v;
}

uint32_t High(const std::array<uint16_t, 4>& v) { return uint32_t{v[0]} << 16 | v[1]; }
uint32_t Low(const std::array<uint16_t, 4>& v) { return uint32_t{v[2]} << 16 | v[3]; }

std::string VersionText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// A node read back, every length checked against its parent's.
struct ReadNode {
  std::u16string key;
  std::span<const uint8_t> value;
  uint16_t valueLength = 0;
  uint16_t type = 0;
  std::vector<ReadNode> children;
};

ReadNode Parse(std::span<const uint8_t> all, size_t at, size_t end, int depth) {
  if (depth > 3) throw Failure("the version resource nests too deep");
  if (end - at < 6) throw Failure("a node cut short");
  ReadNode n;
  size_t length = Get16(&all[at]);
  n.valueLength = Get16(&all[at + 2]);
  n.type = Get16(&all[at + 4]);
  if (length < 6 || length > end - at) throw Failure("a node's length passes its parent");
  size_t stop = at + length, p = at + 6;
  for (;;) {
    if (p + 2 > stop) throw Failure("a key without its end");
    char16_t c = static_cast<char16_t>(Get16(&all[p]));
    p += 2;
    if (c == 0) break;
    n.key.push_back(c);
  }
  p = (p - at + 3) / 4 * 4 + at;
  size_t valueBytes = n.type == 1 ? 2 * size_t{n.valueLength} : n.valueLength;
  if (p > stop || valueBytes > stop - p) {
    // A string value's length counts its characters; some writers count bytes.
    if (n.type == 1 && p <= stop) valueBytes = stop - p;
    else throw Failure("a value passes its node");
  }
  n.value = all.subspan(p, valueBytes);
  p += valueBytes;
  // Only the structural nodes have children; a string's value ends it.
  bool structural = depth < 2 || (depth == 2 && valueBytes == 0);
  while (structural) {
    p = (p - at + 3) / 4 * 4 + at;
    if (p + 6 > stop) break;
    ReadNode child = Parse(all, p, stop, depth + 1);
    p += Get16(&all[p]);
    n.children.push_back(std::move(child));
  }
  return n;
}

std::u16string WideValue(std::span<const uint8_t> v) {
  std::u16string s;
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    char16_t c = static_cast<char16_t>(Get16(&v[i]));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

const std::string DependencyName = "Microsoft.Windows.Common-Controls";
const std::string Dependency =
    "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"" + DependencyName +
    "\" version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
    "</dependentAssembly></dependency>";
const std::string LevelAttribute = "requestedExecutionLevel level=\"";

}  // namespace

const std::string* VersionInfo::Find(const std::string& key) const {
  for (const auto& [k, v] : strings)
    if (k == key) return &v;
  return nullptr;
}

std::array<uint16_t, 4> ParseVersionNumbers(const std::string& text) {
  std::array<uint16_t, 4> v{};
  size_t count = 0, i = 0;
  auto bad = [&] {
    return UsageFailure("--product-version \"" + text + "\": give 1 to 4 numbers from 0 to 65535 with dots between, as 2.1.0");
  };
  for (;;) {
    if (count == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') throw bad();
    uint32_t n = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + static_cast<uint32_t>(text[i++] - '0');
      if (++digits > 5 || n > 0xFFFF) throw bad();
    }
    v[count++] = static_cast<uint16_t>(n);
    if (i == text.size()) return v;
    if (text[i++] != '.') throw bad();
  }
}

VersionInfo VersionInfoFor(const PackageIdentity& id) {
  VersionInfo info;
  if (id.productVersion) info.fileVersion = info.productVersion = ParseVersionNumbers(*id.productVersion);
  std::string stem = id.fileName.substr(0, id.fileName.rfind('.'));
  if (stem.empty()) stem = id.fileName;
  std::string name = id.caption ? (id.caption->empty() ? std::string("Setup") : *id.caption) : stem;
  std::string productName = id.productName.value_or(name);
  std::string version = id.productVersion.value_or(VersionText(info.productVersion));
  auto add = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    std::u16string wide = Utf16(*value, key);
    if (wide.size() > MaxVersionStringUnits)
      throw Failure(std::string(key) + " is " + std::to_string(wide.size()) + " UTF-16 units; at most " +
                    std::to_string(MaxVersionStringUnits) + " fit");
    info.strings.emplace_back(key, *value);
  };
  add("CompanyName", id.company);
  add("FileDescription", id.fileDescription.value_or(name));
  add("FileVersion", version);
  add("LegalCopyright", id.copyright);
  add("OriginalFilename", id.fileName);
  add("ProductName", productName);
  add("ProductVersion", version);
  info.translation = uint32_t{CodePageUnicode} << 16 | LanguageUsEnglish;
  info.tableKey = "040904B0";
  return info;
}

std::vector<uint8_t> EncodeVersionInfo(const VersionInfo& info) {
  std::vector<uint8_t> fixed;
  ByteSink f(fixed);
  f.U32(FixedInfoSignature);
  f.U32(FixedInfoStructVersion);
  f.U32(High(info.fileVersion));
  f.U32(Low(info.fileVersion));
  f.U32(High(info.productVersion));
  f.U32(Low(info.productVersion));
  f.U32(FileFlagsMask);
  f.U32(0);  // flags: no debug, pre-release or patched build
  f.U32(FileOsNtWindows32);
  f.U32(FileTypeApp);
  f.U32(0);  // subtype
  f.U32(0);  // date, high and low
  f.U32(0);

  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [key, value] : info.strings) {
    std::vector<uint8_t> wide;
    std::u16string text = Utf16(value, key.c_str());
    PutWide(wide, text);
    strings.push_back(Node(Utf16(key, "key"), wide, static_cast<uint16_t>(text.size() + 1), true, {}));
  }
  std::vector<uint8_t> table = Node(Utf16(info.tableKey, "key"), {}, 0, true, strings);
  std::vector<uint8_t> stringInfo = Node(u"StringFileInfo", {}, 0, true, {table});
  std::vector<uint8_t> translation;
  ByteSink(translation).U16(static_cast<uint16_t>(info.translation));
  ByteSink(translation).U16(static_cast<uint16_t>(info.translation >> 16));
  std::vector<uint8_t> var = Node(u"Translation", translation, 4, false, {});
  std::vector<uint8_t> varInfo = Node(u"VarFileInfo", {}, 0, true, {var});
  return Node(u"VS_VERSION_INFO", fixed, FixedInfoBytes, false, {stringInfo, varInfo});
}

VersionInfo DecodeVersionInfo(std::span<const uint8_t> bytes) {
  ReadNode root = Parse(bytes, 0, bytes.size(), 0);
  if (root.key != u"VS_VERSION_INFO") throw Failure("no VS_VERSION_INFO");
  if (root.value.size() < FixedInfoBytes || Get32(root.value.data()) != FixedInfoSignature)
    throw Failure("no fixed file information");
  VersionInfo info;
  const uint8_t* v = root.value.data();
  auto split = [](uint32_t high, uint32_t low) {
    return std::array<uint16_t, 4>{static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high),
                                   static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low)};
  };
  info.fileVersion = split(Get32(v + 8), Get32(v + 12));
  info.productVersion = split(Get32(v + 16), Get32(v + 20));
  for (const ReadNode& child : root.children) {
    if (child.key == u"StringFileInfo" && !child.children.empty()) {
      const ReadNode& table = child.children.front();
      info.tableKey = Utf8(table.key);
      for (const ReadNode& s : table.children) info.strings.emplace_back(Utf8(s.key), Utf8(WideValue(s.value)));
    } else if (child.key == u"VarFileInfo" && !child.children.empty()) {
      const ReadNode& var = child.children.front();
      if (var.value.size() >= 4) info.translation = Get16(&var.value[0]) | uint32_t{Get16(&var.value[2])} << 16;
    }
  }
  return info;
}

std::string PackageManifest(const std::string& stub, bool elevate) {
  std::string m = stub;
  size_t level = m.find(LevelAttribute);
  if (level == std::string::npos) throw Failure("the stub's manifest names no requestedExecutionLevel");
  level += LevelAttribute.size();
  size_t end = m.find('"', level);
  if (end == std::string::npos) throw Failure("the stub's manifest names no requestedExecutionLevel");
  m.replace(level, end - level, elevate ? "requireAdministrator" : "asInvoker");
  if (m.find(DependencyName) == std::string::npos) {
    size_t close = m.rfind("</assembly>");
    if (close == std::string::npos) throw Failure("the stub's manifest has no </assembly>");
    m.insert(close, Dependency);
  }
  return m;
}

std::string ManifestExecutionLevel(const std::string& manifest) {
  size_t level = manifest.find(LevelAttribute);
  if (level == std::string::npos) return "";
  level += LevelAttribute.size();
  size_t end = manifest.find('"', level);
  return end == std::string::npos ? "" : manifest.substr(level, end - level);
}

void SetIconResources(std::vector<PeResource>& resources, const std::vector<uint8_t>& ico) {
  uint16_t language = LanguageUsEnglish;
  for (const PeResource& r : resources)
    if (r.type == ResourceId::Ordinal(RtGroupIcon)) {
      language = r.language;
      break;
    }
  auto isIcon = [](const PeResource& r) {
    return r.type == ResourceId::Ordinal(RtIcon) || r.type == ResourceId::Ordinal(RtGroupIcon);
  };
  resources.erase(std::remove_if(resources.begin(), resources.end(), isIcon), resources.end());
  // The group: GRPICONDIR (reserved, type 1, count), then per image its directory entry's
  // first 12 bytes and the RT_ICON's name in place of the file offset.
  unsigned count = Get16(&ico[4]);
  std::vector<uint8_t> group(6 + 14 * size_t{count});
  Put16(&group[2], 1);
  Put16(&group[4], static_cast<uint16_t>(count));
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* e = &ico[6 + 16 * i];
    std::copy(e, e + 12, &group[6 + 14 * i]);
    Put16(&group[6 + 14 * i + 12], static_cast<uint16_t>(i + 1));
    uint32_t size = Get32(e + 8), at = Get32(e + 12);
    resources.push_back(PeResource{ResourceId::Ordinal(RtIcon), ResourceId::Ordinal(static_cast<uint16_t>(i + 1)),
                                   language, std::vector<uint8_t>(&ico[at], &ico[at] + size)});
  }
  resources.push_back(PeResource{ResourceId::Ordinal(RtGroupIcon), ResourceId::Ordinal(1), language, group});
}

std::span<const uint8_t> DefaultManifest() { return {ovse_windows_manifest, ovse_windows_manifest_end}; }
std::span<const uint8_t> DefaultIcon() { return {ovse_windows_icon, ovse_windows_icon_end}; }

std::vector<uint8_t> WithPackageResources(std::span<const uint8_t> image, const PackageIdentity& identity) {
  std::vector<PeResource> resources = ReadPeResources(image);
  // Our stubs carry no resources: the manifest and the icon are ovse's. An image that brings
  // its own keeps them.
  const PeResource* manifest = FindResource(resources, RtManifest, 1);
  std::string text;
  uint16_t language = LanguageUsEnglish;
  if (manifest) {
    text.assign(manifest->data.begin(), manifest->data.end());
    language = manifest->language;
  } else {
    text.assign(DefaultManifest().begin(), DefaultManifest().end());
  }
  std::string packaged = PackageManifest(text, identity.elevate);
  PeResource m{ResourceId::Ordinal(RtManifest), ResourceId::Ordinal(1), language,
               std::vector<uint8_t>(packaged.begin(), packaged.end())};
  SetResource(resources, std::move(m));
  bool hasIcon = std::any_of(resources.begin(), resources.end(),
                             [](const PeResource& r) { return r.type == ResourceId::Ordinal(RtGroupIcon); });
  if (identity.iconFile.empty() && !hasIcon && !DefaultIcon().empty())
    SetIconResources(resources, std::vector<uint8_t>(DefaultIcon().begin(), DefaultIcon().end()));
  SetResource(resources, PeResource{ResourceId::Ordinal(RtVersion), ResourceId::Ordinal(1), LanguageUsEnglish,
                                    EncodeVersionInfo(VersionInfoFor(identity))});
  if (!identity.iconFile.empty()) SetIconResources(resources, identity.iconFile);
  return ReplacePeResources(image, resources);
}

std::optional<ImageResources> ReadImageResources(std::span<const uint8_t> front) {
  if (front.size() < 2 || front[0] != 'M' || front[1] != 'Z') return std::nullopt;
  ImageResources r;
  std::vector<PeResource> resources;
  try {
    resources = ReadPeResources(front);
  } catch (const Failure& f) {
    r.error = f.what();
    return r;
  }
  if (const PeResource* v = FindResource(resources, RtVersion, 1)) {
    try {
      r.version = DecodeVersionInfo(v->data);
    } catch (const Failure& f) {
      r.versionError = f.what();
    }
  }
  if (const PeResource* m = FindResource(resources, RtManifest, 1))
    r.manifest = std::string(m->data.begin(), m->data.end());
  return r;
}

}  // namespace ovse
