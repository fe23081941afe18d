// Process entry: the program's arguments, as they are, become the words of StubMain.
#include <fcntl.h>
#include <unistd.h>

#include "../package/sfx_header.h"
#include "../platform/platform.h"
#include "../platform/posix/linux_calls.h"
#include "stub_main.h"

int main(int, char** argv) {
  // Keep descriptors 0-2 taken, so that no file the program opens can get one of them (a
  // handle of 0 means "no file" to the callers, and a stray write must not hit a package).
  for (int fd = 0; fd < 3; ++fd)
    if (linux_call::FileControl(fd, F_GETFD, 0) < 0 && open(plat::NullDevicePath, O_RDWR) != fd) return 255;

  // Before anything changes the current folder: argv[0] may be relative to it.
  plat::FindOwnImage(argv[0], &sfxHeader, sizeof sfxHeader);
  plat::CatchEndSignals();
  return StubMain(1, 0, argv + 1, 1);  // the words end at argv's terminating null
}
