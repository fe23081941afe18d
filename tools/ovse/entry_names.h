// Checks an archive entry name against what the stub extracts faithfully, before anything is
// written: a name it would pass over ('..'), one it cannot hold, or one it would misread.
#pragma once

#include <string>

namespace ovse {

// Throws Failure naming the entry and the reason. utf8: general purpose bit 11 is set (the
// name is UTF-8); otherwise it is CP437 and grows when the stub converts it.
void CheckEntryName(const std::string& name, bool utf8);

// Length of the name once the stub has it in its path buffer (CP437 bytes above 0x7F become
// up to 3 UTF-8 bytes; counted at 3).
size_t StubNameLength(const std::string& name, bool utf8);

bool IsValidUtf8(const std::string& s);
bool IsAscii(const std::string& s);

// The name shown in messages: control characters escaped.
std::string Printable(const std::string& name);

}  // namespace ovse
