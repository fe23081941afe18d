// File identities, and the Unix permissions of archive entries, which Windows files do not
// carry: there is nothing to set, so no file is opened for it. A file's identity is its volume
// and file index.
#include "win32.h"
#include "../fileio.h"

namespace plat {

bool GetFileIdentity(int handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)), &info))
    return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  identity->permissions = 0;
  return true;
}

// No permissions to change: a file that can be read at `path` is opened only so that the
// caller sees that it is there (identity untouched). A link is followed here; whoever
// replaces the file deletes the link itself, and FsOpen never creates through one.
int OpenFileForPermissions(const char* path, FileIdentity*) { return FsOpen(path, OpenReadOnly); }
bool SetFilePermissions(int, unsigned) { return false; }
unsigned GetUmask() { return 0; }

}  // namespace plat
