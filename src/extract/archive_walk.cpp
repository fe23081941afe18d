// The archive walk and the extraction of one entry. The archive is read strictly forward from
// the first byte behind the stub, one record at a time; the central directory is only passed
// over (its Unix modes noted), and nothing behind the end record is looked at.
#include "archive_walk.h"

#include "../fileio/fileio.h"
#include "../inflate/inflate.h"
#include "../package/crc32.h"
#include "../package/messages.h"
#include "../package/sfx_header.h"
#include "../package/startup.h"
#include "../platform/window.h"
#include "../ui/main_dialog.h"
#include "../ui/polling.h"
#include "charset.h"
#include "data_path.h"
#include "target_path.h"
#include "unix_modes.h"

char EntryPath[PathBufferBytes];
char EntryPathAnsi[PathBufferBytes];
int outputHandle;
bool extractionActive;
const char* outputSinkPath;
LocalFileHeader LocalHeader;

namespace {

// Reads exactly `count` bytes of the package, or reports the short read.
void ReadExactly(void* buffer, uint16_t count) {
  if (FsRead(packageHandle, buffer, count) != count) ReportReadError();
}

void SkipForward(uint32_t distance) {
  // The seek's result is not tested: a bad position shows at the next read (message 37 or 32).
  FsSeek(packageHandle, static_cast<int32_t>(distance), 1);
}

[[noreturn]] void ReportInvalidHeader() { ShowFatal(MessageText(MsgInvalidHeader)); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void ReportReadError() {
  plat::wsprintf(formatBuffer, FormatBufferBytes, MessageText(MsgReadError), packagePath);
  ShowFatal(formatBuffer);
}

void ReadEntryName(uint16_t length, char* buffer) {
  // The buffer holds PathChars characters and the NUL; a longer name cannot be a name of ours.
  if (length > PathChars) ReportInvalidHeader();
  if (FsRead(packageHandle, buffer, length) != length) ReportReadError();
  buffer[length] = 0;
}

void ConvertEntryName(uint16_t flags, char* buffer) {
  // UTF-8 by the flag, or by its form: Unix archivers leave the flag clear.
  if ((flags & Utf8NameFlag) || IsWellFormedUtf8(buffer)) return;
  if (!Cp437ToUtf8(buffer, PathBufferBytes)) ReportInvalidHeader();
}

void FormatUnzippingText(char* out) {
  plat::wsprintf(out, UnzippingTextBytes, MessageText(MsgUnzipping), ShownName(LastPathComponent(EntryPathAnsi)));
}

void ShowUnzippingStatus() {
  if (meterVisible) return;  // the meter draws the text itself; the status line is hidden
  char text[UnzippingTextBytes];
  FormatUnzippingText(text);
  plat::SetDlgItemText(dialogWindow, StatusControlId, text);
  plat::InvalidateRect(plat::GetDlgItem(dialogWindow, StatusControlId), nullptr, 0);
}

void ExtractEntry() {
  inputLeft = 0;
  outputFill = 0;
  outputNext = OutputBuffer;
  runningCrc = 0xFFFFFFFFu;

  CreateOutputFile();
  if (LocalHeader.method == 0) {
    ShowUnzippingStatus();
    uint16_t cell;
    while (NextInputByte(cell)) {
      *outputNext++ = static_cast<uint8_t>(cell);
      if (++outputFill == DataBlockBytes) FlushOutput();
    }
  } else if (LocalHeader.method == 8) {
    ShowUnzippingStatus();
    // The result is not consulted: a damaged stream stops delivering output, and the CRC
    // test below reports the entry.
    InflateStream();
  } else {
    ShowFatal(MessageText(MsgUnsupportedMethod));  // the empty file stays; ExtractAll closes it
  }

  // The last partial block: checksummed and written like a full one, but not counted.
  if (outputFill > 0) {
    Crc32Update(OutputBuffer, outputFill);
    CheckWrite(FsWrite(outputHandle, OutputBuffer, outputFill));
  }
  SetEntryFileTime();
  if (!outputSinkPath) RememberWrittenFile(outputHandle);
  FsClose(outputHandle);
  outputHandle = 0;

  runningCrc = ~runningCrc;
  if (runningCrc != LocalHeader.crc32) {
    plat::wsprintf(formatBuffer, FormatBufferBytes, MessageText(MsgBadCrc), ShownName(EntryPathAnsi),
                   static_cast<unsigned long>(runningCrc),
                   static_cast<unsigned long>(LocalHeader.crc32));
    ShowFatal(formatBuffer);
  }
}

void ProcessLocalEntry() {
  ReadExactly(&LocalHeader, sizeof LocalHeader);
  compressedLeft = LocalHeader.compressedSize;
  ReadEntryName(LocalHeader.nameLength, EntryPath);
  ConvertEntryName(LocalHeader.flags, EntryPath);
  SkipForward(LocalHeader.extraLength);

  // A folder entry, or an empty name: nothing is made and nothing more is read for it.
  // Folders come into being as parents of files.
  unsigned n = plat::lstrlen(EntryPath);
  if (n == 0 || IsSeparator(EntryPath[n - 1])) return;

  bool passOver = !BuildTargetPath();
  if (!passOver && !outputSinkPath) {
    passOver = IsInUseBySystem(EntryPath);
    if (!passOver) CreateParentFolders();
  }
  if (passOver) {
    SkipForward(LocalHeader.compressedSize);
  } else {
    // The next record is read where the data's reading stopped, which for a well-formed entry
    // is exactly its end.
    ExtractEntry();
  }
  if (LocalHeader.flags & DataDescriptorFlag) SkipForward(16);
}

void SkipCentralRecord() {
  CentralFileHeader central;
  ReadExactly(&central, sizeof central);
  ReadEntryName(central.nameLength, EntryPath);
  ConvertEntryName(central.flags, EntryPath);
  SkipForward(central.extraLength);
  SkipForward(central.commentLength);
  if (!outputSinkPath) ApplyCentralMode(central.versionMadeBy, central.externalAttributes);
}

void ReadEndRecord() {
  EndRecord end;
  ReadExactly(&end, sizeof end);
  SkipForward(end.commentLength);
}

void WalkArchive() {
  for (;;) {
    uint8_t signature[4];
    ReadExactly(signature, 4);
    if (signature[0] != 0x50 || signature[1] != 0x4B) ReportInvalidHeader();
    uint16_t kind = static_cast<uint16_t>(signature[2] | signature[3] << 8);
    if (kind == 0x0403) {
      ProcessLocalEntry();
    } else if (kind == 0x0201) {
      SkipCentralRecord();
    } else if (kind == 0x0605) {
      ReadEndRecord();
      return;
    } else {
      ReportInvalidHeader();
    }
  }
}

uint16_t ExtractArchive(uint32_t archiveOffset) {
  extractionActive = true;
  ForgetWrittenFiles();
  plat::BeginModuleSnapshot();
  // Nothing with a destructor lives on this frame: the unwind comes back here with its code.
  volatile uint16_t result = static_cast<uint16_t>(Catch(AbortFrame));
  SetStandardCursor(plat::IDC_WAIT);
  if (result == 0) {
    if (FsSeek(packageHandle, static_cast<int32_t>(archiveOffset), 0) != static_cast<int32_t>(archiveOffset))
      ShowFatal(MessageText(MsgIoError));
    WalkArchive();
  } else if (outputHandle != 0) {
    FsClose(outputHandle);
    outputHandle = 0;
  }
  plat::EndModuleSnapshot();
  SetStandardCursor(plat::IDC_ARROW);
  extractionActive = false;
  return result;
}

uint16_t ExtractAll() { return ExtractArchive(sfxHeader.stubSize); }
