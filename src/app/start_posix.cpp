// Process entry: the program's arguments, as they are, become the words of StubMain.
#include <fcntl.h>
#include <unistd.h>

#include "../package/sfx_header.h"
#include "../platform/platform.h"
#include "../platform/posix/linux_calls.h"
#include "stub_main.h"

#ifdef OVSE_STUB_GLIBC_BASELINE
// The process entry in place of the C library's Scrt1.o, whose call binds the version of
// __libc_start_main that glibc 2.34 introduced; this one binds x86-64's first (GLIBC_2.2.5),
// which every glibc has. The same steps: argc and argv from the stack as the kernel left
// them, the loader's clean-up (rdx) as rtld_fini, the stack aligned to 16, and no init or
// fini function (glibc 2.34 and later then run the image's DT_INIT; the stub has no
// constructors, and the test of its dynamic segment checks that there is no init array).
__asm__(R"(
  .symver __libc_start_main, __libc_start_main@GLIBC_2.2.5
  .text
  .globl _start
  .type _start, @function
_start:
  xor %ebp, %ebp
  mov %rdx, %r9
  pop %rsi
  mov %rsp, %rdx
  and $-16, %rsp
  push %rax
  push %rsp
  xor %r8d, %r8d
  xor %ecx, %ecx
  lea main(%rip), %rdi
  call *__libc_start_main@GOTPCREL(%rip)
  hlt
  .size _start, . - _start
)");
#endif

__attribute__((used)) int main(int, char** argv) {
  // Keep descriptors 0-2 taken, so that no file the program opens can get one of them (a
  // handle of 0 means "no file" to the callers, and a stray write must not hit a package).
  for (int fd = 0; fd < 3; ++fd)
    if (linux_call::FileControl(fd, F_GETFD, 0) < 0 && open(plat::NullDevicePath, O_RDWR) != fd) return 255;

  // Before anything changes the current folder: argv[0] may be relative to it.
  plat::FindOwnImage(argv[0], &sfxHeader, sizeof sfxHeader);
  plat::CatchEndSignals();
  return StubMain(1, 0, argv + 1, 1);  // the words end at argv's terminating null
}
