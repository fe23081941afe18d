// StubMain and its start-up and shutdown steps.
#include "startup.h"

#include "../extract/archive_walk.h"
#include "../extract/data_path.h"
#include "../fileio/fileio.h"
#include "../inflate/inflate.h"
#include "../platform/window.h"
#include "../ui/main_dialog.h"
#include "../ui/meter.h"
#include "configuration.h"
#include "crc32.h"
#include "messages.h"
#include "sfx_header.h"

unsigned instanceHandle;
char packagePath[PathBufferBytes];
int packageHandle;
char* introText;
char* aboutText;
char* captionText;
char* formatBuffer;
plat::HWND dialogWindow;
bool waitMode;
bool autoSwitch;
plat::CatchBuf AbortFrame;
int exitStatus;

const char HeaderCorruptText[] =
    "Orvane Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char NotEnoughMemoryText[] = "not enough memory";
const char ProductCaption[] = "Orvane Self-Extractor";

void ShowFatal(const char* text) {
  plat::MessageBox(dialogWindow, text, ProductCaption, plat::MB_ICONHAND);
  NoteExitStatus(ExitFailureShown);
  plat::Throw(AbortFrame, 2);
}

void NoteExitStatus(int status) {
  if (exitStatus == 0) exitStatus = status;
}

void ReportHeaderCorrupt() { ShowFatal(HeaderCorruptText); }

void OpenPackage() {
  // By the running process's own file, not by packagePath: that path may be cut short, hold
  // a '\\' the file services would take for a separator, or name another file by now.
  packageHandle = FsOpen(plat::OwnImagePath, OpenReadOnly | OpenBinary);
  if (packageHandle == -1) {
    packageHandle = 0;
    ReportHeaderCorrupt();
  }
}

void AllocateBuffers() {
  InputBuffer = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, DataBufferBytes));
  OutputBuffer = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, DataBufferBytes));
}

void InitPackage() {
  Crc32BuildTable();
  OpenPackage();
  if (sfxHeader.stubCrc != 0) VerifyStub(sfxHeader.stubSize, sfxHeader.stubCrc, sfxHeader.marker);

  SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers();
  if (!SlidingWindow || !InputBuffer || !OutputBuffer) ReportHeaderCorrupt();

  LoadMessageTable();
  LoadConfiguration(sfxHeader.configOffset, sfxHeader.stubSize, sfxHeader.flags);

  // The archive starts behind the stub, whose size the format keeps below 64 KiB.
  if (sfxHeader.stubSize >= SfxStubSizeLimit) ReportHeaderCorrupt();
  // The end record must lie where the header says, or the archive was cut or changed.
  uint32_t endRecord = sfxHeader.endRecordOffset;
  if (endRecord != 0) {
    uint8_t signature[4];
    if (FsSeek(packageHandle, static_cast<int32_t>(endRecord), 0) != static_cast<int32_t>(endRecord) ||
        FsRead(packageHandle, signature, 4) != 4 || signature[0] != 0x50 || signature[1] != 0x4B ||
        signature[2] != 0x05 || signature[3] != 0x06)
      ShowFatal(MessageText(MsgZipDamaged));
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
    waitMode = true;
  else if (startsWith(autoWord))
    autoSwitch = true;
}

void ReleaseResources() {
  if (SlidingWindow) plat::LocalFree(SlidingWindow);
  if (InputBuffer) plat::LocalFree(InputBuffer);
  if (OutputBuffer) plat::LocalFree(OutputBuffer);
  SlidingWindow = InputBuffer = OutputBuffer = nullptr;
  if (packageHandle != 0) {
    FsClose(packageHandle);
    packageHandle = 0;
  }
  if (outputHandle != 0) {
    FsClose(outputHandle);
    outputHandle = 0;
  }
  if (customIcon != 0) {
    plat::DestroyIcon(customIcon);
    customIcon = 0;
  }
}

int StubMain(unsigned instance, unsigned, char* commandLine, int) {
  instanceHandle = instance;
  // SetErrorMode has no counterpart: Linux never asks the user about a failing disk.

  introText = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, IntroTextBytes)));
  aboutText = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, AboutTextBytes)));
  captionText = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, CaptionTextBytes)));
  formatBuffer = static_cast<char*>(plat::GlobalLock(plat::GlobalAlloc(plat::GMEM_ZEROINIT, FormatBufferBytes)));
  // The texts are used unchecked everywhere; without them nothing can be shown at all.
  if (!introText || !aboutText || !captionText || !formatBuffer) return 255;

  plat::GetModuleFileName(packagePath, PathBufferBytes);
  FsLongPath(packagePath, packagePath);
  plat::OemToAnsi(packagePath, packagePath);

  if (Catch(AbortFrame) != 0) return exitStatus;  // the failure's message was shown
  InitPackage();

  waitMode = (sfxHeader.flags & WaitModeFlag) != 0;
  RegisterMeterClass(instance);
  ParseSwitches(commandLine);

  // The dialog runs from a copy of the table's template in a block of its own; without the
  // block there is no dialog, and the release follows.
  if (plat::HGLOBAL block = plat::GlobalAlloc(plat::GMEM_MOVEABLE | plat::GMEM_ZEROINIT, DialogTemplateBlockBytes)) {
    uint8_t* dialogTemplate = static_cast<uint8_t*>(plat::GlobalLock(block));
    unsigned length = messageTableBytes - messageOffsets[MsgDialogTemplate];
    if (length > DialogTemplateBlockBytes) length = DialogTemplateBlockBytes;
    const char* source = MessageText(MsgDialogTemplate);
    for (unsigned i = 0; i < length; ++i) dialogTemplate[i] = static_cast<uint8_t>(source[i]);
    plat::DialogBoxIndirect(instance, dialogTemplate, 0, MainDialogProc);
    plat::GlobalUnlock(block);
    plat::GlobalFree(block);
  }

  // A run that was asked to end (a signal, a lost display) has ended its job through the
  // abort path or the clean-up by now; the status and one line say why it ended.
  if (int end = plat::EndRequested()) {
    plat::wsprintf(formatBuffer, FormatBufferBytes,
                   end > 0 ? MessageText(MsgEndedBySignal) : MessageText(MsgDisplayLost), end);
    plat::WriteErrorLine(ProductCaption, formatBuffer);
    exitStatus = 128 + end;  // a lost display: 1
  }
  ReleaseResources();
  plat::GlobalFree(plat::GlobalHandle(introText));
  plat::GlobalFree(plat::GlobalHandle(aboutText));
  plat::GlobalFree(plat::GlobalHandle(captionText));
  plat::GlobalFree(plat::GlobalHandle(formatBuffer));
  introText = aboutText = captionText = formatBuffer = nullptr;
  return exitStatus;
}
