// The start-up steps of InitPackage, the switches, and the fatal-failure exit.
#include "startup.h"

#include "../core/crc32.h"
#include "../core/data_path.h"
#include "../core/events.h"
#include "../core/inflate/inflate.h"
#include "../platform/fileio.h"
#include "configuration.h"
#include "fonts.h"
#include "messages.h"
#include "sfx_header.h"

RunState run;

const char HeaderCorruptText[] =
    "Orvane Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char ProductCaption[] = "Orvane Self-Extractor";

void ShowFatal(Engine& e, const char* text) {
  EventsOf(e).tellFailure(text, plat::MB_ICONHAND, false);
  NoteExitStatus(ExitFailureShown);
  Unwind(e, 2);
}

void NoteExitStatus(int status) {
  if (run.exitStatus == 0) run.exitStatus = status;
}

void ReportHeaderCorrupt(Engine& e) { ShowFatal(e, HeaderCorruptText); }

void OpenPackage(Engine& e) {
  // By the running process's own file, not by run.packagePath: that path may be cut short, hold
  // a '\\' the file services would take for a separator, or name another file by now.
  e.packageHandle = FsOpen(plat::OwnImagePath, OpenReadOnly | OpenBinary);
  if (e.packageHandle == -1) {
    e.packageHandle = 0;
    ReportHeaderCorrupt(e);
  }
}

void AllocateBuffers(Engine& e) {
  e.InputBuffer = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, DataBufferBytes));
  e.OutputBuffer = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, DataBufferBytes));
}

void InitPackage(Engine& e) {
  Crc32BuildTable();
  // The decoder's window first: the fonts are unpacked with it before the first message box,
  // which a package that cannot be opened or checked already shows.
  e.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  if (e.SlidingWindow) UnpackFontTables(e);
  OpenPackage(e);
  if (sfxHeader.stubCrc != 0) VerifyStub(e, sfxHeader.stubSize, sfxHeader.stubCrc, sfxHeader.marker);

  AllocateBuffers(e);
  if (!e.SlidingWindow || !e.InputBuffer || !e.OutputBuffer) ReportHeaderCorrupt(e);

  LoadMessageTable(e);
  LoadConfiguration(e, sfxHeader.configOffset, sfxHeader.stubSize, sfxHeader.flags);

  // The archive starts behind the stub, whose size the format keeps below 64 KiB.
  if (sfxHeader.stubSize >= SfxStubSizeLimit) ReportHeaderCorrupt(e);
  // The end record must lie where the header says, or the archive was cut or changed.
  uint32_t endRecord = sfxHeader.endRecordOffset;
  if (endRecord != 0) {
    uint8_t signature[4];
    if (FsSeek(e.packageHandle, static_cast<int32_t>(endRecord), 0) != static_cast<int32_t>(endRecord) ||
        FsRead(e.packageHandle, signature, 4) != 4 || signature[0] != 0x50 || signature[1] != 0x4B ||
        signature[2] != 0x05 || signature[3] != 0x06)
      ShowFatal(e, MessageText(MsgZipDamaged));
  }
}

void ParseSwitches(char* commandLine) {
  char* p = commandLine;
  while (*p && *p != '-' && *p != '/') ++p;
  if (!*p) return;
  ++p;
  const char* autoWord = MessageText(MsgAuto);
  if (plat::lstrlen(p) < plat::lstrlen(autoWord)) return;
  for (char* q = p; *q && *q != ' '; ++q) *q = static_cast<char>(*q & 0xDF);

  // Only a prefix of the word counts: /waiting is WAIT, -Autostart is AUTO.
  auto startsWith = [p](const char* word) {
    for (unsigned i = 0; word[i]; ++i)
      if (p[i] != word[i]) return false;
    return true;
  };
  if (startsWith(MessageText(MsgWait)))
    run.waitMode = true;
  else if (startsWith(autoWord))
    run.autoSwitch = true;
}

namespace {

// The position of `word` among the blank-separated words of `list`, or -1.
int WordIndex(const char* word, const char* list) {
  for (int i = 0; *list; ++i) {
    const char* w = word;
    while (*w && *w == *list) ++w, ++list;
    if (*w == 0 && (*list == ' ' || *list == 0)) return i;
    while (*list && *list++ != ' ') {
    }
  }
  return -1;
}

}  // namespace

char* ReadOptions(char** words) {
  static char commandLine[1024];
  char* out = commandLine;
  char* const end = commandLine + sizeof commandLine - 1;
  for (char* word; (word = *words++) != nullptr;) {
    // Word 0 of the list is "--" itself: everything behind it goes to the command.
    int option = WordIndex(word, MessageText(MsgOptionWords));
    if (option == 0) {
      plat::commandArguments = words;
      break;
    }
    if (option < 0) {
      if (word[0] == '-' && word[1] == '-') {
        run.badOption = word;
        break;
      }
      // The switches' own rules read these words as one line, as they always have.
      if (out != commandLine && out < end) *out++ = ' ';
      while (*word && out < end) *out++ = *word++;
      continue;
    }
    if (option == 3) {
      // An empty folder would put every entry under the root.
      if (!*words || !**words) {
        run.badOption = word;
        break;
      }
      run.extractFolder = *words++;
    }
    run.options |= static_cast<uint8_t>(1u << (option < 5 ? option - 1 : 4));
  }
  *out = 0;
  return commandLine;
}
