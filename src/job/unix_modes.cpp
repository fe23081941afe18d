// Unix permissions of the extracted files: the central mode, applied to files this extraction
// wrote.
#include "unix_modes.h"

#include "../platform/limits.h"
#include "../platform/fileio.h"
#include "target_path.h"

namespace {
constexpr unsigned MadeByUnix = 3;
constexpr uint32_t FileTypeMask = 0170000;
constexpr uint32_t RegularFileType = 0100000;
constexpr uint32_t PermissionBits = 0777;  // never set-user-id, set-group-id or sticky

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
bool KeepsCreatedMode(UnixModes& m, const char* path, unsigned wanted) {
  unsigned mark = ChangedMark(path);
  uint8_t bit = static_cast<uint8_t>(1u << (mark & 7));
  if (wanted == (FsCreatedMode & ~m.umaskBits) && !(m.changedMarks[mark >> 3] & bit)) return true;
  m.changedMarks[mark >> 3] |= bit;
  return false;
}

bool Wrote(const UnixModes& m, const plat::FileIdentity& file) {
  if (m.writtenFileLog) return m.writtenFileLog->holds(file);
  for (unsigned i = 0; i < m.writtenCount; ++i)
    if (m.keptFiles[i].device == file.device && m.keptFiles[i].inode == file.inode) return true;
  return !m.keptFiles;
}
}  // namespace

void ForgetWrittenFiles(UnixModes& m) {
  m.writtenCount = m.notKept = 0;
  m.umaskBits = plat::GetUmask();
  if (m.writtenFileLog) m.writtenFileLog->forget();
}

void RememberWrittenFile(UnixModes& m, int handle) {
#ifdef _WIN32
  return;  // no mode is ever applied there (ApplyCentralMode): nothing to remember
#endif
  plat::FileIdentity id;
  if (!(m.writtenFileLog || m.keptFiles) || !plat::GetFileIdentity(handle, &id)) return;
  if (m.writtenFileLog)
    m.writtenFileLog->note(id);
  else if (m.writtenCount < MaxEntries)
    m.keptFiles[m.writtenCount++] = {id.device, id.inode};
  else
    ++m.notKept;
}

void ApplyCentralMode(UnixModes& m, const char* folder, const char* name, bool freshFolder,
                      uint16_t versionMadeBy, uint32_t externalAttributes) {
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
  if (ComposeTargetPath(folder, name, path) != TargetPathMade) return;
  unsigned wanted = mode & PermissionBits & ~m.umaskBits;
  if (freshFolder && KeepsCreatedMode(m, path, wanted)) return;
  plat::FileIdentity id;
  int handle = plat::OpenFileForPermissions(path, &id);  // a regular file, never through a link
  if (handle == -1) return;
  if ((id.permissions & PermissionBits) != wanted && Wrote(m, id)) plat::SetFilePermissions(handle, wanted);
  FsClose(handle);
}
