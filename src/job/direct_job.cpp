// The package's own jobs without the dialog. They run the dialog's walk; only where it writes
// differs: nowhere (--list), the null device (--check), or a folder the person names
// (--extract-to), which may hold files of theirs already.
#include "direct_job.h"

#include "../package/messages.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "../platform/platform.h"
#include "stub_engine.h"
#include "target_folder.h"
#include "walk_crew.h"
#include "target_path.h"
#include "unix_modes.h"

namespace {

// The files --extract-to writes, so that only they get the modes of their central records;
// in .bss, so the image pays nothing.
WrittenFile keptFiles[MaxEntries];

// TargetFolder becomes the folder as given with a separator behind it, so that a link the
// person names as the folder leads to its folder. It is made when missing; its parent must
// exist.
void UseGivenFolder() {
  const char* given = run.extractFolder;
  unsigned n = 0;
  for (const char* p = given; *p; ++p) {
    // Where '\' is no separator the file services would read it as one; and the entries need
    // room behind the folder.
    if ((plat::PathSeparator != '\\' && *p == '\\') || n == PathChars - 1)
      ShowFatalNaming(walk, MessageText(MsgCannotCreateFolder), given);
    TargetFolder[n++] = *p;
  }
  TargetFolder[n] = plat::PathSeparator;
  TargetFolder[n + 1] = 0;
  if (FsMakeFolder(TargetFolder) == -1) ShowFatalNaming(walk, MessageText(MsgCannotCreateFolder), given);
  walk.modes.keptFiles = keptFiles;
}

}  // namespace

void RunWithoutDialog() {
  uint8_t options = run.options;
  walk.TargetFolder = TargetFolder;
  if (options & OptionCheck) {
    walk.verifyOnly = true;
    plat::lstrcpy(TargetFolder, ".");  // the names in messages read as under this folder
  } else if (options & OptionExtractTo) {
    UseGivenFolder();
  } else {
    walk.listOnly = true;
  }
  uint16_t result = ExtractAll();
  EndWalkCrew(walk);
  if (result != 0) {
    NoteExitStatus(ExitCancelled);
  } else if (options & OptionCheck) {
    // A check that found nothing wrong says so: silence would read as not run at all.
    plat::WriteOutputLine(run.packagePath, MessageText(MsgCheckSound));
  }
  if (walk.keptCount != 0) {  // what the person's folder still holds of its own, in place of entries
    plat::wsprintf(run.formatBuffer, FormatBufferBytes, MessageText(MsgFilesKept), walk.keptCount);
    plat::WriteOutputLine(run.formatBuffer);
  }
  if (walk.modes.notKept != 0) {  // never in silence: the files whose modes could not be applied
    plat::wsprintf(run.formatBuffer, FormatBufferBytes, MessageText(MsgModesNotKept), walk.modes.notKept);
    plat::WriteOutputLine(run.formatBuffer);
  }
}
