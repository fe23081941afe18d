// Folders private to this run: made new by it, mode 0700, owned by this user.
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "posix_path.h"
#include "linux_calls.h"

namespace plat {

namespace {
// A caller's path with '/' separators; false when it is empty or does not fit.
bool PosixPath(const char* path, char (&copy)[PosixPathBytes]) {
  return ToPosixPath(path, copy) && copy[0] != 0;
}

bool IsOwnFolderAt(const char* path) {
  struct stat st;
  return linux_call::LinkStatus(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == linux_call::GetEffectiveUser();
}
}  // namespace

int MakePrivateFolder(const char* path) {
  char copy[PosixPathBytes];
  if (!PosixPath(path, copy) || mkdir(copy, 0700) != 0) return -1;  // never an existing entry
  return IsOwnFolderAt(copy) ? 0 : -1;
}

bool IsOwnFolder(const char* path) {
  char copy[PosixPathBytes];
  return PosixPath(path, copy) && IsOwnFolderAt(copy);
}

}  // namespace plat
