// Process entry: the arguments joined with blanks become the command line of StubMain.
#include <fcntl.h>
#include <unistd.h>

#include "../platform/platform.h"
#include "stub_main.h"

int main(int argc, char** argv) {
  // Keep descriptors 0-2 taken, so that no file the program opens can get one of them (a
  // handle of 0 means "no file" to the callers, and a stray write must not hit a package).
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) return 255;

  plat::CatchEndSignals();

  static char commandLine[1024];
  unsigned len = 0;
  for (int i = 1; i < argc; ++i) {
    for (const char* a = argv[i]; *a && len + 2 < sizeof commandLine; ++a) commandLine[len++] = *a;
    if (i + 1 < argc && len + 2 < sizeof commandLine) commandLine[len++] = ' ';
  }
  commandLine[len] = 0;
  return StubMain(1, 0, commandLine, 1);
}
