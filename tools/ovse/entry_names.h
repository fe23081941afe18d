// Checks archive entry names against what the stub extracts faithfully, before anything is
// written: a name it would pass over ('..'), one it cannot hold, one it would misread, and
// names that cannot all be made side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovse {

// Throws Failure naming the entry and the reason. utf8: general purpose bit 11 is set (the
// name is UTF-8); otherwise the stub takes it as UTF-8 when it is well-formed, else as CP437,
// which grows when converted.
void CheckEntryName(const std::string& name, bool utf8);

// The name as the stub holds it once read: UTF-8, converted from CP437 when it is that.
std::string StubName(const std::string& name, bool utf8);
// The same for a header whose extra field is `extra`: without bit 11 the stub takes the name
// of a Unicode Path field that was made for these name bytes (UnicodePathName), as it stands.
std::string StubName(const std::string& name, bool utf8, const std::vector<uint8_t>& extra);
// The UTF-8 name that a Unicode Path extra field (0x7075) in `extra` gives the header name
// `name`, by the stub's rule (FindUnicodePath: version 1, the CRC-32 of these name bytes, not
// empty); none when there is no such field.
std::optional<std::string> UnicodePathName(const std::string& name, const std::vector<uint8_t>& extra);

// One entry as the tree check sees it: its name as the stub holds it, and whether it is a
// folder entry.
struct NamedEntry {
  std::string name;
  bool folder;
};
// Throws Failure when a file entry's path is also the path of a folder entry, or lies on the
// way to another entry (the stub would have to make a folder where the file is). Paths are
// compared as the stub makes them: '/' and '\' alike, empty and "." components dropped.
void CheckEntryTree(const std::vector<NamedEntry>& entries);

// For a package made for Windows: throws Failure naming the entry when a name is one Windows
// cannot take safely (the stub's CheckWindowsName: a ':', a device name, a component ending
// in '.' or ' '), holds a character no Windows name may hold (< > " | ? * and controls),
// or names the same file as another entry once letter case is folded (Windows compares
// names without regard to case). Names as the stub holds them (UTF-8).
void CheckWindowsNames(const std::vector<NamedEntry>& entries);

// Well-formed UTF-8 by the stub's own test (IsWellFormedUtf8); a NUL counts as a character.
bool IsValidUtf8(const std::string& s);
bool IsAscii(const std::string& s);

// The name shown in messages and listings: control characters (below 0x20, and 0x7F)
// written as \xHH, so that no name can move the cursor or change a terminal's state.
std::string Printable(const std::string& name);

}  // namespace ovse
