// File identities, and the Unix permissions of archive entries, which Windows files do not
// carry: there is nothing to set, so no file is opened for it. A file's identity is its volume
// and file index.
#include "win32.h"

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

int OpenFileForPermissions(const char*, FileIdentity*) { return -1; }
bool SetFilePermissions(int, unsigned) { return false; }
unsigned GetUmask() { return 0; }

}  // namespace plat
