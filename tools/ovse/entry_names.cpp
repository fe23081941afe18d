#include "entry_names.h"

#include <cstdio>

#include "failure.h"
#include "stub_limits.h"

namespace ovse {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    if (i + extra >= s.size()) return false;  // the sequence runs past the end
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

size_t StubNameLength(const std::string& name, bool utf8) {
  if (utf8) return name.size();
  size_t n = 0;
  for (unsigned char c : name) n += c < 0x80 ? 1 : 3;
  return n;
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

void CheckEntryName(const std::string& name, bool utf8) {
  auto refuse = [&](const std::string& why) {
    throw Failure("entry \"" + Printable(name) + "\": " + why);
  };
  if (name.empty()) refuse("empty name");
  if (name.find('\0') != std::string::npos) refuse("the name holds a NUL byte");
  // '/' and '\' both separate components for the stub; a '..' component is passed over.
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2)
        refuse("a '..' component would lead outside the extraction folder");
      start = i + 1;
    }
  }
  if (utf8 && !IsValidUtf8(name)) refuse("the name is marked UTF-8 but is not");
  size_t length = StubNameLength(name, utf8);
  if (length > MaxEntryNameBytes)
    refuse("name of " + std::to_string(length) + " bytes is longer than the " +
           std::to_string(MaxEntryNameBytes) + " the extractor's path buffers allow");
}

}  // namespace ovse
