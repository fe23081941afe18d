#include "entry_names.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/charset.h"
#include "job/windows_names.h"
#include "failure.h"
#include "file_io.h"
#include "stub_limits.h"

namespace ovse {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool IsValidUtf8(const std::string& s) {
  // The engine's check reads up to a NUL. A NUL is a character of its own (it is never inside
  // a sequence), so the pieces between the NULs are checked one by one.
  for (size_t start = 0;;) {
    size_t end = std::min(s.find('\0', start), s.size());
    if (!IsWellFormedUtf8(s.substr(start, end - start).c_str())) return false;
    if (end == s.size()) return true;
    start = end + 1;
  }
}

std::string StubName(const std::string& name, bool utf8) {
  // The stub's own reading (ConvertEntryName): as it stands when marked or formed as UTF-8,
  // else CP437 turned into UTF-8, at most 3 bytes a character.
  if (utf8 || IsWellFormedUtf8(name.c_str())) return name;
  std::vector<char> buffer(name.size() * 3 + 1);
  std::copy(name.begin(), name.end(), buffer.begin());
  Cp437ToUtf8(buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.data();
}

std::optional<std::string> UnicodePathName(const std::string& name, const std::vector<uint8_t>& extra) {
  unsigned length = 0;
  const char* found = FindUnicodePath(extra.data(), static_cast<unsigned>(extra.size()),
                                      static_cast<uint32_t>(libdeflate_crc32(0, name.data(), name.size())), &length);
  if (!found) return std::nullopt;
  return std::string(found, length);
}

std::string StubName(const std::string& name, bool utf8, const std::vector<uint8_t>& extra) {
  if (!utf8)
    if (std::optional<std::string> unicode = UnicodePathName(name, extra)) return *unicode;
  return StubName(name, utf8);
}

std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The components of a path as the file services make it: empty ones and "." collapse.
std::vector<std::string> PathComponents(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      std::string part = name.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(std::move(part));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

void CheckEntryName(const std::string& name, bool utf8) {
  auto refuse = [&](const std::string& why) {
    throw Failure("entry \"" + Printable(name) + "\": " + why);
  };
  if (name.empty()) refuse("empty name");
  if (name.find('\0') != std::string::npos) refuse("the name holds a NUL byte");
  // '/' and '\' both separate components for the stub; a '..' component is passed over.
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2)
        refuse("a '..' component would lead outside the extraction folder");
      start = i + 1;
    }
  }
  // A file named "." is the folder it lies in: the stub could not create it.
  size_t last = name.find_last_of("/\\");
  if (name.compare(last == std::string::npos ? 0 : last + 1, std::string::npos, ".") == 0)
    refuse("the name ends in '.', which names a folder and not a file");
  if (utf8 && !IsValidUtf8(name)) refuse("the name is marked UTF-8 but is not");
  size_t length = StubName(name, utf8).size();
  if (length > MaxEntryNameBytes)
    refuse("name of " + std::to_string(length) + " bytes is longer than the " +
           std::to_string(MaxEntryNameBytes) + " that fit behind a temporary folder of " +
           std::to_string(TargetFolderBudgetChars) + " characters in the extractor's " +
           std::to_string(PathChars) + "-character paths");
}

void CheckEntryTree(const std::vector<NamedEntry>& entries) {
  std::map<std::string, const std::string*> files;  // path -> the entry's name
  for (const NamedEntry& e : entries) {
    if (e.folder) continue;
    std::string path;
    for (const std::string& part : PathComponents(e.name)) path += "/" + part;
    files.emplace(path, &e.name);
  }
  for (const NamedEntry& e : entries) {
    std::vector<std::string> parts = PathComponents(e.name);
    // Every folder on the way to the entry, and a folder entry's own path.
    size_t folders = e.folder ? parts.size() : parts.size() - std::min<size_t>(parts.size(), 1);
    std::string path;
    for (size_t i = 0; i < folders; ++i) {
      path += "/" + parts[i];
      auto it = files.find(path);
      if (it != files.end())
        throw Failure("entry \"" + Printable(*it->second) + "\" is a file, and entry \"" +
                      Printable(e.name) + "\" needs a folder of that name");
    }
  }
}

namespace {

// Upper case as Windows folds names for comparison: each character mapped on its own (the
// simple Unicode mapping). Bytes that are not UTF-8 are kept as they are.
std::string FoldCase(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n > 0 && i + n <= name.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out += name[i++];
      continue;
    }
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    uint32_t up = UpperCase(cp);
    char buf[4];
    size_t m = up < 0x80 ? 1 : up < 0x800 ? 2 : up < 0x10000 ? 3 : 4;
    if (m == 1) {
      buf[0] = static_cast<char>(up);
    } else {
      for (size_t k = m - 1; k > 0; --k, up >>= 6) buf[k] = static_cast<char>(0x80 | (up & 0x3F));
      buf[0] = static_cast<char>((0xF00 >> m) | up);
    }
    out.append(buf, m);
    i += n;
  }
  return out;
}

std::string JoinPath(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path;
}

}  // namespace

void CheckWindowsNames(const std::vector<NamedEntry>& entries) {
  for (const NamedEntry& e : entries) {
    auto refuse = [&](const std::string& why) {
      throw Failure("entry \"" + Printable(e.name) + "\": " + why + "; Windows cannot take it safely");
    };
    const char* component = nullptr;
    WindowsNameFault fault = CheckWindowsName(e.name.c_str(), &component);
    std::string part(component ? component : "", component ? std::strcspn(component, "/\\") : 0);
    const std::string shown = "\"" + Printable(part) + "\"";
    if (fault == WindowsNameColon) refuse(shown + " holds ':', a drive letter or an alternate data stream");
    if (fault == WindowsNameDevice)
      refuse(shown + " is a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-9 or LPT0-9, "
                     "with any extension)");
    if (fault == WindowsNameTrailing) refuse(shown + " ends in '" + part.back() + "', which Windows drops");
    for (unsigned char c : e.name) {
      if (c < 0x20) refuse("the name holds a control character");
      if (std::strchr("<>\"|?*", c)) refuse(std::string("the name holds '") + static_cast<char>(c) + "'");
    }
  }
  // Paths as Windows compares them: components folded to upper case. Two different entries
  // whose paths fold alike would be one file (the later replacing the earlier), and a file
  // whose folded path lies on the way to another entry would have to be a folder too. Two
  // folder entries that fold alike are the same folder, which is harmless.
  std::map<std::string, const NamedEntry*> files, folders;  // folded path -> its first entry
  for (const NamedEntry& e : entries) {
    std::vector<std::string> parts = PathComponents(FoldCase(e.name));
    std::string path = JoinPath(parts, parts.size());
    auto& own = e.folder ? folders : files;
    own.emplace(path, &e);
  }
  for (const NamedEntry& e : entries) {
    std::vector<std::string> parts = PathComponents(FoldCase(e.name));
    std::string path = JoinPath(parts, parts.size());
    auto clash = [&](const NamedEntry* other, const char* what) {
      throw Failure("entries \"" + Printable(other->name) + "\" and \"" + Printable(e.name) +
                    "\" name the same " + what + " on Windows, where letter case does not tell names apart");
    };
    if (!e.folder) {
      auto f = files.find(path);
      if (f != files.end() && f->second != &e && PathComponents(f->second->name) != PathComponents(e.name))
        clash(f->second, "file");
      auto d = folders.find(path);
      if (d != folders.end()) clash(d->second, "path");
    }
    size_t way = e.folder ? parts.size() : parts.size() - std::min<size_t>(parts.size(), 1);
    for (size_t i = 1; i <= way; ++i) {
      auto f = files.find(JoinPath(parts, i));
      if (f != files.end()) clash(f->second, "path");
    }
  }
}

}  // namespace ovse
