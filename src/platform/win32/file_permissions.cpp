// File identities and the one Unix permission Windows files carry: whether the owner may
// write (FILE_ATTRIBUTE_READONLY). A file's identity is its volume and file index.
#include "win32.h"

namespace plat {

namespace {

constexpr unsigned Writable = 0644;  // what a file without the read-only attribute reports
constexpr unsigned ReadOnly = 0444;
constexpr unsigned OwnerWrite = 0200;

HANDLE Sys(int handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

bool Identify(HANDLE file, FileIdentity* identity, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  identity->permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? ReadOnly : Writable;
  *attributes = info.dwFileAttributes;
  return true;
}

}  // namespace

bool GetFileIdentity(int handle, FileIdentity* identity) {
  DWORD attributes;
  return Identify(Sys(handle), identity, &attributes);
}

int OpenFileForPermissions(const char* path, FileIdentity* identity) {
  wchar_t wide[WidePathChars];
  if (!ToWidePath(path, wide)) return -1;
  // The entry itself, never what a link there names; a plain file only.
  HANDLE file = ::CreateFileW(wide, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD attributes;
  if (!Identify(file, identity, &attributes) ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    ::CloseHandle(file);
    return -1;
  }
  return static_cast<int>(reinterpret_cast<intptr_t>(file));
}

bool SetFilePermissions(int handle, unsigned mode) {
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(Sys(handle), FileBasicInfo, &info, sizeof info)) return false;
  DWORD wanted = (mode & OwnerWrite) ? info.FileAttributes & ~FILE_ATTRIBUTE_READONLY
                                     : info.FileAttributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == info.FileAttributes) return true;
  // Zero times leave the file's times as they are.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart =
      info.ChangeTime.QuadPart = 0;
  info.FileAttributes = wanted ? wanted : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(Sys(handle), FileBasicInfo, &info, sizeof info);
}

// Windows has no umask: what the archive says is what the file gets.
unsigned GetUmask() { return 0; }

}  // namespace plat
