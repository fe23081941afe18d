// File identities and Unix permission bits, for the modes that archives made on Unix carry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "linux_calls.h"
#include "posix_path.h"

namespace plat {

bool GetFileIdentity(int handle, FileIdentity* identity) {
  struct stat st;
  if (linux_call::OpenFileStatus(handle, &st) != 0) return false;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  identity->permissions = static_cast<unsigned>(st.st_mode & 07777);
  return true;
}

int OpenFileForPermissions(const char* path, FileIdentity* identity) {
  char copy[PosixPathBytes];
  if (!ToPosixPath(path, copy)) return -1;
  // O_NOFOLLOW: a link at the path is refused, never followed to a file elsewhere.
  // O_NONBLOCK: a fifo planted at the path does not hang the open.
  int fd = open(copy, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (linux_call::OpenFileStatus(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  identity->permissions = static_cast<unsigned>(st.st_mode & 07777);
  return fd;
}

unsigned GetUmask() {
  mode_t mask = linux_call::SetUmask(0);  // reading the umask means setting it; put it back at once
  linux_call::SetUmask(mask);
  return static_cast<unsigned>(mask);
}

bool SetFilePermissions(int handle, unsigned mode) {
  return linux_call::ChangeMode(handle, mode & 0777) == 0;
}

}  // namespace plat
