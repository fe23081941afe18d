#include "entry_names.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/charset.h"
#include "failure.h"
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

}  // namespace ovse
