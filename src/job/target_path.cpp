// Target paths and output files. Separators: '\' and '/' count alike when reading a path;
// every separator written here is the platform's (the file services take both), so that the
// paths in messages read as the system writes them.
#include "target_path.h"

#include <string.h>

#include "../core/events.h"
#include "../package/messages.h"
#include "../package/startup.h"
#include "../platform/fileio.h"
#include "walk_record.h"
#ifdef _WIN32
#include "windows_names.h"
#endif

namespace {

// True when some component of `name` is exactly "..". Empty components and "." are harmless:
// the file services collapse them, and they never climb out of the folder.
bool HasParentComponent(const char* name) {
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p == 0 || IsSeparator(*p)) {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
      if (*p == 0) return false;
      start = p + 1;
    }
  }
}

}  // namespace

TargetPathResult ComposeTargetPath(const char* folder, const char* name, char* out) {
  if (HasParentComponent(name)) return TargetPathRefused;
#ifdef _WIN32
  // A device, a drive, a stream or a name Windows would cut is refused as ".." is.
  if (CheckWindowsName(name) != WindowsNameSafe) return TargetPathRefused;
#endif
  if (IsSeparator(name[0])) ++name;  // only one: a second separator stays and collapses later

  char work[PathBufferBytes];
  unsigned n = 0;
  bool tooLong = false;
  for (const char* p = folder; *p; ++p) {
    if (n == PathChars) { tooLong = true; break; }
    work[n++] = *p;
  }
  if (!tooLong && (n == 0 || !IsSeparator(work[n - 1]))) {
    if (n == PathChars) tooLong = true;
    else work[n++] = '\\';
  }
  for (const char* p = name; !tooLong && *p; ++p) {
    if (n == PathChars) { tooLong = true; break; }
    work[n++] = *p;
  }
  work[n] = 0;
  for (unsigned i = 0; i <= n; ++i) out[i] = IsSeparator(work[i]) ? plat::PathSeparator : work[i];
  return tooLong ? TargetPathTooLong : TargetPathMade;
}

bool BuildTargetPath(WalkState& w) {
  TargetPathResult result = ComposeTargetPath(w.TargetFolder, w.EntryPath, w.EntryPath);
  if (result == TargetPathRefused) return false;
  if (result == TargetPathTooLong) {
    // No file can be made under a name the buffers cannot hold; say which one, as far as it
    // goes, with the same message as any other file that cannot be created.
    plat::OemToAnsi(w.EntryPath, w.EntryPathAnsi);
    ShowFatalNaming(w, MessageText(MsgCannotCreateFile), w.EntryPathAnsi);
  }
  return true;
}

const char* LastPathComponent(const char* path) {
  unsigned n = plat::lstrlen(path);
  // The first character is never tested: "\name" is returned whole.
  for (unsigned i = n; i > 1; --i)
    if (IsSeparator(path[i - 1])) return path + i;
  return path;
}

char* LastPathComponent(char* path) {
  return const_cast<char*>(LastPathComponent(static_cast<const char*>(path)));
}

bool IsInUseBySystem(WalkState& w, const char* path) {
  // A file is in use when some running process maps it; the platform compares device and
  // inode, which identifies the file itself, so no comparison of the two paths' names follows.
  if (plat::GetModuleHandleByPath(path) == 0) return false;
  int answer = EventsOf(w).ask(w, FormatNaming(w, MessageText(MsgInUse), path), plat::MB_OKCANCEL);
  if (answer == plat::IDOK) return true;
  Unwind(w, 1);
}

void ForgetMadeFolders(WalkState& w) { w.madeFolder[0] = 0; }

void CreateParentFolders(WalkState& w) {
  char work[PathBufferBytes];
  plat::lstrcpy(work, w.EntryPath);
  // Only the folders below TargetFolder: it exists, and the way to it is the system's or the
  // person's own (a link among them is theirs). Each one below is made, or must be a real
  // folder already: FsMakeFolder refuses a link, so no entry is written through one. The
  // scan starts one character behind TargetFolder's length, at its separator's successor or
  // past the name's first character, neither of which is a separator to stop at.
  char* scan = work + plat::lstrlen(w.TargetFolder) + 1;
  char* end = LastPathComponent(work);
  if (end == work) return;  // no folder on the way
  // The parent folder with its NUL: the same as the last entry's, then all is there.
  unsigned parentBytes = static_cast<unsigned>(end - work);
  end[-1] = 0;
  if (memcmp(work, w.madeFolder, parentBytes) == 0) return;
  end[-1] = plat::PathSeparator;
  while (scan < end) {
    while (!IsSeparator(*scan)) ++scan;  // end lies behind a separator, so one is met
    *scan = 0;
    if (FsMakeFolder(work) == -1) {
      plat::OemToAnsi(work, work);
      ShowFatalNaming(w, MessageText(MsgCannotCreateFolder), work);
    }
    *scan = plat::PathSeparator;
    ++scan;
  }
  end[-1] = 0;  // the parent folder, without its separator
  plat::lstrcpy(w.madeFolder, work);
}

bool MayWriteTarget(WalkState& w) {
  if (!(run.options & OptionExtractTo)) return true;
  plat::FileIdentity file;
  int handle = plat::OpenFileForPermissions(w.EntryPath, &file);
  if (handle == -1) return true;
  FsClose(handle);
  if (!(run.options & OptionOverwrite)) {
    bool replace = false;
    if (!run.autoSwitch) {
      replace = EventsOf(w).ask(w, FormatNaming(w, MessageText(MsgReplaceFile), w.EntryPath),
                                plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2) == plat::IDYES;
    }
    if (!replace) {
      ++w.keptCount;
      return false;
    }
  }
  FsDeleteFile(w.EntryPath);
  return true;
}

void CreateOutputFile(WalkState& w) {
  plat::OemToAnsi(w.EntryPath, w.EntryPathAnsi);
  w.dataPath.discard = w.verifyOnly;
  if (w.verifyOnly) return;  // verifying only: nothing is opened, the data goes nowhere
  w.outputHandle = FsOpen(w.EntryPathAnsi, OpenReadWrite | OpenCreate | OpenTruncate | OpenBinary);
  if (w.outputHandle == -1) {
    w.outputHandle = 0;
    ShowFatalNaming(w, MessageText(MsgCannotCreateFile), w.EntryPathAnsi);
  }
  // The later entry replaces the earlier one, as it always did, but never in silence.
  if (fsOpenFoundFile) TellNaming(w, MsgReplaced, w.EntryPathAnsi);
}

int SetEntryFileTime(WalkState& w) {
  if (w.verifyOnly) return 0;
  return FsSetFileTime(w.outputHandle, w.LocalHeader.date, w.LocalHeader.time);
}

const char* ShownName(WalkState& w, const char* name) {
  char* const shown = w.shownName;
  char* out = shown;
  for (; *name && out < shown + ShownNameBytes - 4; ++name) {
    char c = *name;
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
      *out++ = '\\';
      *out++ = 'x';
      *out++ = static_cast<char>('0' + (c >> 4));  // 0, 1 or 7
      c = "0123456789abcdef"[c & 15];
    }
    *out++ = c;
  }
  *out = 0;
  return shown;
}

const char* FormatNaming(WalkState& w, const char* format, const char* name) {
  plat::wsprintf(w.formatBuffer, FormatBufferBytes, format, ShownName(w, name));
  return w.formatBuffer;
}

void TellNaming(WalkState& w, unsigned slot, const char* name) {
  plat::WriteErrorLine(ProductCaption, FormatNaming(w, MessageText(slot), name));
}

void ShowFatalNaming(WalkState& w, const char* format, const char* name) { Fail(w, FormatNaming(w, format, name)); }
