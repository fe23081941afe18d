// Reading the configuration block: the stored stream from the package, decoded in memory,
// its strings into the text buffers, its icon into customIcon.
#include "configuration.h"

#include "../core/data_path.h"
#include "../core/inflate/inflate.h"
#include "../platform/fileio.h"
#include "../platform/icon.h"
#include "sfx_header.h"
#include "run_state.h"

char runCommand[RunCommandBytes];
plat::HICON customIcon;

namespace {

// Copies the string at p into dest (room bytes, NUL included; nullptr to step over it) and
// returns where the next string starts. The block's end counts as a NUL: a block cut short
// leaves the missing strings empty, and nothing is ever read behind its end.
const uint8_t* TakeString(Engine& e, const uint8_t* p, const uint8_t* end, char* dest, unsigned room) {
  unsigned n = 0;
  while (p + n < end && p[n] != 0) ++n;
  if (dest) {
    if (n >= room) ReportHeaderCorrupt(e);
    for (unsigned i = 0; i < n; ++i) dest[i] = static_cast<char>(p[i]);
    dest[n] = 0;
  }
  p += n;
  return p < end ? p + 1 : p;
}

// The icon is decoded where it lies, in the decoded block; no file is written for it.
void LoadCustomIcon(const uint8_t* icon, unsigned length) {
  plat::HICON extracted = plat::ExtractIconFromMemory(icon, length);
  customIcon = extracted == 1 ? 0 : extracted;  // 1: the block holds no icon
}

}  // namespace

void ParseConfiguration(Engine& e, const uint8_t* block, unsigned length, uint8_t flags) {
  const uint8_t* end = block + length;
  const uint8_t* p = TakeString(e, block, end, run.aboutText, AboutTextBytes);
  p = TakeString(e, p, end, runCommand, RunCommandBytes);
  p = TakeString(e, p, end, nullptr, 0);
  p = TakeString(e, p, end, run.introText, IntroTextBytes);
  if (flags & CustomCaptionFlag) p = TakeString(e, p, end, run.captionText, CaptionTextBytes);
  if (end - p >= 2 && p[0] == 0x1F && p[1] == 0x1F)
    LoadCustomIcon(p + 2, static_cast<unsigned>(end - p - 2));
}

void LoadConfiguration(Engine& e, uint32_t configOffset, uint32_t stubSize, uint8_t flags) {
  if (configOffset == 0) return;
  // The block runs from configOffset to the archive. Its length is checked in 32 bits: one
  // cut to 16 bits could make a block of 66,000 bytes look like one of 464.
  if (configOffset > stubSize || stubSize - configOffset > ConfigStoredLimit) ReportHeaderCorrupt(e);
  uint16_t length = static_cast<uint16_t>(stubSize - configOffset);
  if (FsSeek(e.packageHandle, static_cast<int32_t>(configOffset), 0) != static_cast<int32_t>(configOffset))
    ReportHeaderCorrupt(e);
  uint8_t stored[ConfigStoredLimit];
  if (FsRead(e.packageHandle, stored, length) != length) ReportHeaderCorrupt(e);

  // The decoder's result is not needed: a damaged stream ends early and leaves what it
  // decoded. Output that does not fit the decode area is a block beyond the format.
  uint8_t decoded[ConfigDecodedLimit];
  EnterMemoryMode(e, stored, length, decoded, ConfigDecodedLimit);
  InflateStream(e);
  bool tooLong = e.dataPath.outputOverrun;
  LeaveMemoryMode(e);
  if (tooLong) ReportHeaderCorrupt(e);
  ParseConfiguration(e, decoded, static_cast<unsigned>(e.dataPath.outputNext - decoded), flags);
}

void ReleaseConfiguration() {
  if (customIcon != 0) {
    plat::DestroyIcon(customIcon);
    customIcon = 0;
  }
}
