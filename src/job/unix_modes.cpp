// Unix permissions of the extracted files: the central mode, applied to files this extraction
// wrote.
#include "unix_modes.h"

#include "../platform/limits.h"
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

// The umask, read once when an extraction starts (reading it is two calls).
unsigned umaskBits;

// In a fresh folder, one bit for each file (by a hash of its path) whose mode a central
// record of this extraction may have changed: a file without its bit still has the mode it
// was created with. A bit shared by two paths, or left from an earlier extraction, only costs
// a look at the file.
constexpr unsigned ChangedMarkBits = 4096;
uint8_t changedMarks[ChangedMarkBits / 8];

// The bit of the file `path` names: separators and dots do not count, so every spelling of
// it that the file services take alike (empty and "." components) has the same bit.
unsigned ChangedMark(const char* path) {
  uint32_t hash = 0;
  for (; *path; ++path)
    if (!IsSeparator(*path) && *path != '.') hash = hash * 31 + static_cast<uint8_t>(*path);
  return hash % ChangedMarkBits;
}

// In a fresh folder: whether the file at `path` has `wanted` already, the mode it was created
// with, and no central record of this extraction has changed it. The usual case (0644 under
// the usual umask) so asks nothing of the file system.
bool KeepsCreatedMode(const char* path, unsigned wanted) {
  unsigned mark = ChangedMark(path);
  uint8_t bit = static_cast<uint8_t>(1u << (mark & 7));
  if (wanted == (FsCreatedMode & ~umaskBits) && !(changedMarks[mark >> 3] & bit)) return true;
  changedMarks[mark >> 3] |= bit;
  return false;
}

bool Wrote(const plat::FileIdentity& file) {
  if (writtenFileLog) return writtenFileLog->holds(file);
  for (unsigned i = 0; i < writtenCount; ++i)
    if (written[i].device == file.device && written[i].inode == file.inode) return true;
  return !keepWrittenFiles;
}
}  // namespace

void ForgetWrittenFiles() {
  writtenCount = 0;
  umaskBits = plat::GetUmask();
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
#ifdef _WIN32
  return;  // Windows files carry no Unix permissions: OpenFileForPermissions opens none
#endif
  if ((versionMadeBy >> 8) != MadeByUnix) return;
  uint32_t mode = externalAttributes >> 16;
  // Only a regular file's mode (or one without a type) applies: a link or a device was
  // written as a plain file, and its mode would say nothing about it.
  uint32_t type = mode & FileTypeMask;
  if (type != 0 && type != RegularFileType) return;
  // A folder entry's name (behind its last separator, nothing) names a folder, whose mode
  // OpenFileForPermissions refuses with every other file that is not regular.
  char path[PathBufferBytes];
  if (ComposeTargetPath(walk.EntryPath, path) != TargetPathMade) return;
  unsigned wanted = mode & PermissionBits & ~umaskBits;
  if (walk.freshFolder && KeepsCreatedMode(path, wanted)) return;
  plat::FileIdentity id;
  int handle = plat::OpenFileForPermissions(path, &id);  // a regular file, never through a link
  if (handle == -1) return;
  if ((id.permissions & PermissionBits) != wanted && Wrote(id)) plat::SetFilePermissions(handle, wanted);
  FsClose(handle);
}
