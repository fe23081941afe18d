// Unix permissions of the extracted files: the central mode, applied to files this extraction
// wrote.
#include "unix_modes.h"

#include "../core/limits.h"
#include "../platform/fileio.h"
#include "archive_walk.h"
#include "target_path.h"

const WrittenFileLog* writtenFileLog;
bool keepWrittenFiles;

namespace {
constexpr unsigned MadeByUnix = 3;
constexpr uint32_t FileTypeMask = 0170000;
constexpr uint32_t RegularFileType = 0100000;
constexpr uint32_t PermissionBits = 0777;  // never set-user-id, set-group-id or sticky

// The files written, with keepWrittenFiles and no log; in .bss, so the image pays nothing.
struct WrittenFile {
  uint64_t device, inode;
};
WrittenFile written[MaxEntries];
unsigned writtenCount;

bool Wrote(const plat::FileIdentity& file) {
  if (writtenFileLog) return writtenFileLog->holds(file);
  for (unsigned i = 0; i < writtenCount; ++i)
    if (written[i].device == file.device && written[i].inode == file.inode) return true;
  return !keepWrittenFiles;
}
}  // namespace

void ForgetWrittenFiles() {
  writtenCount = 0;
  if (writtenFileLog) writtenFileLog->forget();
}

void RememberWrittenFile(int handle) {
  plat::FileIdentity id;
  if (!(writtenFileLog || keepWrittenFiles) || !plat::GetFileIdentity(handle, &id)) return;
  if (writtenFileLog)
    writtenFileLog->note(id);
  else if (writtenCount < MaxEntries)
    written[writtenCount++] = {id.device, id.inode};
}

void ApplyCentralMode(uint16_t versionMadeBy, uint32_t externalAttributes) {
  if ((versionMadeBy >> 8) != MadeByUnix) return;
  uint32_t mode = externalAttributes >> 16;
  // Only a regular file's mode (or one without a type) applies: a link or a device was
  // written as a plain file, and its mode would say nothing about it.
  uint32_t type = mode & FileTypeMask;
  if (type != 0 && type != RegularFileType) return;
  // The name ends in a separator: a folder entry, which made nothing.
  unsigned n = plat::lstrlen(walk.EntryPath);
  if (n == 0 || IsSeparator(walk.EntryPath[n - 1])) return;
  char path[PathBufferBytes];
  if (ComposeTargetPath(walk.EntryPath, path) != TargetPathMade) return;
  plat::FileIdentity id;
  int handle = plat::OpenFileForPermissions(path, &id);  // a regular file, never through a link
  if (handle == -1) return;
  // A file that has the mode already (the usual 0644) costs no further call.
  if ((id.permissions & PermissionBits) != (mode & PermissionBits) && Wrote(id))
    plat::SetFilePermissions(handle, mode & PermissionBits);
  FsClose(handle);
}
