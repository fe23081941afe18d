// The extraction folder's name, its making and the deletion of its tree.
//
// The unique name comes from the shared temporary folder, where anybody may create entries:
// the folder made under that name must be one this run made itself, with mode 0700, or
// another user could have put a folder or a link there in the moment between freeing the
// name and making it. The fallbacks live in the per-user private folder, where an existing
// folder of that name can only be ours and is taken as it is.
#include "target_folder.h"

#include "../fileio/fileio.h"
#include "../package/messages.h"
#include "../package/startup.h"
#include "../platform/window.h"
#include "../ui/polling.h"
#include "job.h"

bool keepFolder;

namespace {

constexpr char TemporaryPrefix[] = "OVSE";
constexpr unsigned FallbackNames = 100;  // OVT00000 .. OVT00099
constexpr unsigned FallbackNameChars = 9;  // "\OVT00000"
constexpr unsigned PrivateFolderChars = 251;  // room left for "\TEMP" in TargetFolder
constexpr uint32_t LockedFileGiveUpMs = 1000;
constexpr unsigned SearchAttributes = FileAttrHidden | FileAttrFolder;  // never system files

// Whether TargetFolder is the freed name of a temporary file in the shared temporary folder,
// and whether this run has made the private folder under it already ("&Setup" may run the
// job again into the same folder).
bool nameIsShared;
bool sharedNameMade;

// Appends '\' unless the path already ends with a separator, then `tail`; false (and the
// buffer unchanged in meaning) when the result would not fit in `size`.
bool JoinPath(char* out, unsigned size, const char* path, const char* tail) {
  unsigned len = plat::lstrlen(path);
  bool sep = len > 0 && (path[len - 1] == '\\' || path[len - 1] == '/');
  if (len + (sep ? 0 : 1) + plat::lstrlen(tail) + 1 > size) return false;
  if (out != path) plat::lstrcpy(out, path);
  if (!sep) plat::lstrcat(out, "\\");
  plat::lstrcat(out, tail);
  return true;
}

}  // namespace

void PickTemporaryName() {
  plat::GetTempFileName(0, TemporaryPrefix, 0, TargetFolder);
  nameIsShared = TargetFolder[0] != 0 && FsDeleteFile(TargetFolder) == 0;
  sharedNameMade = false;
  if (nameIsShared) return;
  keepFolder = true;
  // Without a private folder there is no place to fall back to: the name stays empty, and
  // making the folder fails with its message.
  if (plat::GetWindowsDirectory(TargetFolder, PrivateFolderChars + 1) == 0) {
    TargetFolder[0] = 0;
    return;
  }
  plat::lstrcat(TargetFolder, MessageText(MsgTempSuffix));
}

bool PrepareTargetFolder() {
  if (TargetFolder[0] != 0) {
    if (!nameIsShared) {
      if (FsMakeFolder(TargetFolder) == 0) return true;
    } else if (sharedNameMade ? plat::IsOwnFolder(TargetFolder)
                              : plat::MakePrivateFolder(TargetFolder) == 0) {
      sharedNameMade = true;
      return true;
    }
  }
  nameIsShared = false;
  unsigned len = plat::GetWindowsDirectory(TargetFolder, sizeof TargetFolder);
  // A private folder too long for a fallback name behind it is refused like a failed make.
  if (len != 0 && len + FallbackNameChars < sizeof TargetFolder) {
    plat::lstrcat(TargetFolder, "\\");
    for (unsigned i = 0; i < FallbackNames; ++i) {
      plat::wsprintf(TargetFolder + len + 1, sizeof TargetFolder - len - 1, "OVT%05u", i);
      if (FsMakeFolder(TargetFolder) == 0) return true;
    }
  }
  ShowJobFailure(MessageText(MsgNoTempFolder), plat::MB_ICONHAND, plat::GetTopWindow(0));
  return false;
}

uint16_t DeleteTree(char* path) {
  if (keepFolder) return 0;
  // A drive's root (C:\) or anything as short is never a candidate for deletion.
  if (!path || plat::lstrlen(path) < 4) {
    ShowJobFailure(MessageText(MsgChangeFolderFailed), plat::MB_OK, dialogWindow);
    return 0;
  }
  char pattern[PathBufferBytes];
  FindRecord record;
  if (JoinPath(pattern, sizeof pattern, path, "*.*") &&
      FsFindFirst(pattern, SearchAttributes, &record) == 0) {
    do {
      char full[PathBufferBytes];
      // A name that does not fit behind the path cannot be reached; it keeps this folder.
      if (!JoinPath(full, sizeof full, path, record.name)) continue;
      if (record.attributes & FileAttrFolder) {
        // Only "." and ".." are passed over: on Linux a hidden folder's name begins with a
        // dot too, and it must go like any other.
        if (record.name[0] == '.' &&
            (record.name[1] == 0 || (record.name[1] == '.' && record.name[2] == 0)))
          continue;
        if (DeleteTree(full) == 0) FsRemoveFolder(full);
        continue;
      }
      // A file, or a link of any kind: the entry itself is deleted, never what it names.
      if (FsDeleteFile(full) != 0) {
        uint32_t t0 = plat::GetTickCount();
        do {
          if (plat::GetTickCount() - t0 >= LockedFileGiveUpMs) {
            FsFindClose(&record);
            return 0;
          }
          WaitStep();
        } while (FsDeleteFile(full) != 0);
      }
    } while (FsFindNext(&record) == 0);
    FsFindClose(&record);
  }
  return FsRemoveFolder(path) == 0 ? 1 : 0;
}
