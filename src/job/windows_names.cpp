#include "windows_names.h"

#include "../platform/fileio.h"

namespace {

// True when the component [start, end) names a device in every folder: its stem (up to the
// first '.') without trailing spaces is CON, PRN, AUX or NUL, or COM or LPT followed by a
// digit 1-9 or a superscript 1, 2 or 3 (Latin-1 0xB9, 0xB2, 0xB3; UTF-8 C2 B9, C2 B2, C2 B3),
// which Windows also takes for a digit there.
bool IsDeviceName(const char* start, const char* end) {
  const char* stem = start;
  while (stem < end && *stem != '.') ++stem;
  while (stem > start && stem[-1] == ' ') --stem;
  unsigned n = static_cast<unsigned>(stem - start);
  if (n < 3 || n > 5) return false;
  // Clearing bit 5 upper-cases an ASCII letter; no other byte becomes one of these letters.
  char upper[3];
  for (unsigned i = 0; i < 3; ++i) upper[i] = static_cast<char>(start[i] & ~0x20);
  auto is = [&](const char* word) {
    return upper[0] == word[0] && upper[1] == word[1] && upper[2] == word[2];
  };
  if (n == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
  if (!is("COM") && !is("LPT")) return false;
  uint8_t a = static_cast<uint8_t>(start[3]);
  if (n == 4) return a >= '1' && a <= '9';
  uint8_t b = static_cast<uint8_t>(start[4]);
  return a == 0xC2 && (b == 0xB9 || b == 0xB2 || b == 0xB3);
}

}  // namespace

WindowsNameFault CheckWindowsName(const char* name, const char** component) {
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p == ':') {
      if (component) *component = start;
      return WindowsNameColon;
    }
    if (*p != 0 && !IsSeparator(*p)) continue;
    WindowsNameFault fault = WindowsNameSafe;
    bool dot = p - start == 1 && start[0] == '.';
    if (p > start && !dot && (p[-1] == '.' || p[-1] == ' ')) fault = WindowsNameTrailing;
    if (IsDeviceName(start, p)) fault = WindowsNameDevice;
    if (fault != WindowsNameSafe) {
      if (component) *component = start;
      return fault;
    }
    if (*p == 0) return WindowsNameSafe;
    start = p + 1;
  }
}
