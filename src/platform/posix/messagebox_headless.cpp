// Message boxes without a window system: one line on standard error, the default answer.
#include <unistd.h>

#include "../platform.h"

namespace plat {

int DefaultAnswer(unsigned type) {
  bool second = (type & MB_DEFBUTTON2) != 0;
  switch (type & 0x0F) {
    case MB_OKCANCEL:
      return second ? IDCANCEL : IDOK;
    case MB_YESNO:
      return second ? IDNO : IDYES;
    default:
      return IDOK;
  }
}

int MessageBox(HWND, const char* text, const char* caption, unsigned type) {
  // One write per part keeps the line whole even when several packages share the terminal.
  char line[1200];
  int n = wsprintf(line, sizeof line, "%s: %s\n", caption ? caption : "", text ? text : "");
  if (line[n - 1] != '\n') line[n - 1] = '\n';  // a cut text still ends its line
  ssize_t ignored = write(2, line, static_cast<size_t>(n));
  (void)ignored;
  return MessageBoxAnswer(type);
}

}  // namespace plat
