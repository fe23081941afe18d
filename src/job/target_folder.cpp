// The extraction folder's name, its making and the deletion of its tree.
//
// Every folder this run extracts into is one it made itself, new, with mode 0700: the freed
// temporary name lives in a folder where anybody may create entries, so another user (or
// another run) may have put a folder or a link there in the moment between freeing the name
// and making it; and two runs of the same user share the private folder of the fallbacks. A
// candidate that exists already, whoever made it, is passed over for the next one, so a
// planted name costs a retry and never a shared folder. Being its own, the folder is
// deleted at the end whichever candidate it was.
#include "target_folder.h"

#include "../core/events.h"
#include "../package/configuration.h"
#include "../package/messages.h"
#include "../platform/fileio.h"
#include "../platform/platform.h"
#include "job_state.h"
#include "stub_engine.h"

char TargetFolder[PathBufferBytes];

namespace {

constexpr char TemporaryPrefix[] = "OVSE";
// Candidates in order: the picked name, one fresh temporary name, the private folder's
// "\TEMP", then its OVT00000 .. OVT00099.
constexpr unsigned FreshName = 1;
constexpr unsigned PrivateTemp = 2;
constexpr unsigned FirstFallback = 3;
constexpr unsigned FallbackNames = 100;
constexpr unsigned FallbackNameChars = 9;  // "\OVT00000", longer than "\TEMP"
constexpr uint32_t LockedFileGiveUpMs = 1000;
// Every entry, system files (a desktop.ini) among them: the run made them all.

// TargetFolder is the folder this run made ("&Setup" may run the job again into it).
bool folderMade;
// The system's code of the first entry that would not go, 0 while none failed.
int stayError;

// Appends '\' unless the path already ends with a separator, then `tail`; false (and the
// buffer unchanged in meaning) when the result would not fit in `size`.
bool JoinPath(char* out, unsigned size, const char* path, const char* tail) {
  unsigned len = plat::lstrlen(path);
  bool sep = len > 0 && IsSeparator(path[len - 1]);
  if (len + (sep ? 0 : 1) + plat::lstrlen(tail) + 1 > size) return false;
  if (out != path) plat::lstrcpy(out, path);
  if (!sep) plat::lstrcat(out, "\\");
  plat::lstrcat(out, tail);
  return true;
}

// A new unique temporary name, freed again; empty when none can be had.
void FreeTemporaryName() {
  plat::GetTempFileName(0, TemporaryPrefix, 0, TargetFolder);
  if (TargetFolder[0] != 0 && FsDeleteFile(TargetFolder) != 0) TargetFolder[0] = 0;
}

}  // namespace

void PickTemporaryName() {
  FreeTemporaryName();
  folderMade = false;
}

bool PrepareTargetFolder() {
  walk.TargetFolder = TargetFolder;
  // Only while it is still this run's own real folder, not a link put in its place.
  if (folderMade && plat::IsOwnFolder(TargetFolder)) return true;
  for (unsigned i = 0; i < FirstFallback + FallbackNames; ++i) {
    if (i == FreshName) {
      FreeTemporaryName();
    } else if (i >= PrivateTemp) {
      unsigned len = plat::GetWindowsDirectory(TargetFolder, sizeof TargetFolder);
      // A private folder too long for a fallback name behind it is refused like a failed make.
      if (len == 0 || len + FallbackNameChars >= sizeof TargetFolder) break;
      if (i == PrivateTemp)
        plat::lstrcat(TargetFolder, MessageText(MsgTempSuffix));
      else
        plat::wsprintf(TargetFolder + len, sizeof TargetFolder - len, "\\OVT%05u", i - FirstFallback);
    }
    if (TargetFolder[0] != 0 && plat::MakePrivateFolder(TargetFolder) == 0) {
      folderMade = true;
      walk.freshFolder = true;
      return true;
    }
  }
  ShowJobFailure(MessageText(MsgNoTempFolder), plat::MB_ICONHAND, true);
  return false;
}

const char* KeptFolderText(char* out, unsigned slot, const char* reason) {
  unsigned n = plat::wsprintf(out, KeptFolderTextBytes, MessageText(slot), runCommand);
  if (reason) n += plat::wsprintf(out + n, KeptFolderTextBytes - n, "\n%s", reason);
  plat::wsprintf(out + n, KeptFolderTextBytes - n, "\n%s", TargetFolder);
  // The path as the person types it on this system (the job joins its paths with '\\', which
  // the file services take for the system's separator).
  for (char* p = out + n; *p; ++p)
    if (*p == '\\') *p = plat::PathSeparator;
  return out;
}

uint16_t DeleteTree(char* path) {
  if (job.keepFolder) return 0;
  // A drive's root (C:\) or anything as short is never a candidate for deletion.
  if (!path || plat::lstrlen(path) < 4) {
    ShowJobFailure(MessageText(MsgChangeFolderFailed), plat::MB_OK);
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
      if (int error = FsDeleteFile(full)) {
        uint32_t t0 = plat::GetTickCount();
        do {
          if (plat::GetTickCount() - t0 >= LockedFileGiveUpMs) {
            if (!stayError) stayError = error;
            FsFindClose(&record);
            return 0;
          }
          WaitStep();
        } while ((error = FsDeleteFile(full)) != 0);
      }
    } while (FsFindNext(&record) == 0);
    FsFindClose(&record);
  }
  int error = FsRemoveFolder(path);
  if (error == 0) return 1;
  if (!stayError) stayError = error;
  return 0;
}

void DeleteTargetFolder(int changeError) {
  stayError = changeError;
  if (changeError == 0 && DeleteTree(TargetFolder)) return;
  // No command, a command that could not start: the message said so already.
  if (job.keepFolder) return;
  // Told, and the run's status left as the command made it: the job itself was done.
  char kept[KeptFolderTextBytes];
  EventsOf(walk).tellFailure(KeptFolderText(kept, MsgFolderStays, plat::ErrorCodeText(stayError)),
                             plat::MB_ICONHAND, false);
}
