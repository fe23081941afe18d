// The lines the program writes where nobody reads a window: a message box's line on standard
// error, the package's usage and listing on standard output.
#include <unistd.h>

#include "../platform.h"

namespace plat {

namespace {
// One write keeps the line whole even when several programs share the terminal. The output
// may be a closed pipe (`2>&1 | head -1`): SIGPIPE is caught, so the write just fails.
void WriteLine(int descriptor, const char* format, const char* first, const char* second) {
  char line[1200];
  int n = wsprintf(line, sizeof line, format, first, second);
  line[n - 1] = '\n';  // it is one already, unless the text was cut: it still ends its line
  ssize_t ignored = write(descriptor, line, static_cast<size_t>(n));
  (void)ignored;
}
}  // namespace

void WriteErrorLine(const char* caption, const char* text) { WriteLine(2, "%s: %s\n", caption, text); }

void WriteOutputLine(const char* text) { WriteLine(1, "%s\n", text, nullptr); }

void WriteOutputLine(const char* name, const char* text) { WriteLine(1, "%s: %s\n", name, text); }

}  // namespace plat
