#include "windows_names.h"

#include "../platform/fileio.h"

namespace {

// The stems that name a device whatever follows the first '.', each ended by a blank (alignas:
// as its characters, not the 16 bytes the compiler gives a long array).
alignas(1) constexpr char DeviceStems[] = "CON PRN AUX NUL CONIN$ CONOUT$ CLOCK$ ";

// True when the component [start, end) names a device in every folder: its stem (up to the
// first '.') without trailing spaces is one of DeviceStems, or COM or LPT followed by a digit
// or a superscript 1, 2 or 3 (Latin-1 0xB9, 0xB2, 0xB3; UTF-8 C2 B9, C2 B2, C2 B3), which
// Windows also takes for a digit there. Letters match in any case: the comparisons ignore bit
// 5, which tells an ASCII letter's cases apart (so '$' also matches 0x04, a control character
// no safe name holds).
bool IsDeviceName(const char* start, const char* end) {
  const char* stem = start;
  while (stem < end && *stem != '.') ++stem;
  while (stem > start && stem[-1] == ' ') --stem;
  unsigned n = static_cast<unsigned>(stem - start);
  auto same = [start](unsigned i, char upper) { return ((start[i] ^ upper) & ~0x20) == 0; };
  for (const char* w = DeviceStems; *w;) {
    unsigned i = 0;
    while (i < n && w[i] != ' ' && same(i, w[i])) ++i;
    if (i == n && w[i] == ' ') return true;
    while (*w++ != ' ') {
    }
  }
  if (n < 4 || n > 5) return false;
  if (!(same(0, 'C') && same(1, 'O') && same(2, 'M')) && !(same(0, 'L') && same(1, 'P') && same(2, 'T')))
    return false;
  uint8_t a = static_cast<uint8_t>(start[3]);
  if (n == 4) return a >= '0' && a <= '9';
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
