// Unix permissions of the extracted files: the table of written files and the central mode.
#include "unix_modes.h"

#include "../fileio/fileio.h"
#include "archive_walk.h"
#include "target_path.h"

namespace {
plat::FileIdentity writtenFiles[WrittenFileLimit];
unsigned writtenCount;
unsigned processUmask;  // read once per extraction
bool otherModeWritten;  // some written file did not have the mode new files get (it existed)
constexpr unsigned CreatedMode = 0666;  // what the file services create files with

constexpr unsigned MadeByUnix = 3;
constexpr uint32_t FileTypeMask = 0170000;
constexpr uint32_t RegularFileType = 0100000;
constexpr uint32_t PermissionBits = 0777;  // never set-user-id, set-group-id or sticky

bool WasWritten(const plat::FileIdentity& id) {
  for (unsigned i = 0; i < writtenCount; ++i)
    if (writtenFiles[i].device == id.device && writtenFiles[i].inode == id.inode) return true;
  return false;
}
}  // namespace

void ForgetWrittenFiles() {
  writtenCount = 0;
  processUmask = plat::GetUmask();
  otherModeWritten = false;
}

unsigned WrittenFileCount() { return writtenCount; }

void RememberWrittenFile(int handle) {
  if (writtenCount == WrittenFileLimit) return;
  plat::FileIdentity id;
  // A second entry of the same name rewrote the same file: one record is enough.
  if (!plat::GetFileIdentity(handle, &id) || WasWritten(id)) return;
  writtenFiles[writtenCount++] = id;
  if (id.permissions != (CreatedMode & ~processUmask)) otherModeWritten = true;
}

void ApplyCentralMode(uint16_t versionMadeBy, uint32_t externalAttributes) {
  if (writtenCount == 0 || (versionMadeBy >> 8) != MadeByUnix) return;
  uint32_t mode = externalAttributes >> 16;
  // Only a regular file's mode (or one without a type) applies: a link or a device was
  // written as a plain file, and its mode would say nothing about it.
  uint32_t type = mode & FileTypeMask;
  if (type != 0 && type != RegularFileType) return;
  // The mode every written file has already (0644 under the usual umask) asks for nothing;
  // an overwritten file that kept another mode makes every record count.
  if (!otherModeWritten && ((mode & PermissionBits) & ~processUmask) == (CreatedMode & ~processUmask))
    return;
  // The name ends in a separator: a folder entry, which made nothing.
  unsigned n = plat::lstrlen(EntryPath);
  if (n == 0 || EntryPath[n - 1] == '/' || EntryPath[n - 1] == '\\') return;
  char path[PathBufferBytes];
  if (ComposeTargetPath(EntryPath, path) != TargetPathMade) return;
  plat::FileIdentity id;
  int handle = plat::OpenFileForPermissions(path, &id);
  if (handle == -1) return;
  if (WasWritten(id)) plat::SetFilePermissions(handle, mode & PermissionBits);
  FsClose(handle);
}
