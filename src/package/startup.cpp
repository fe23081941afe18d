// The start-up steps of InitPackage, the switches, and the fatal-failure exit.
#include "startup.h"

#include "../core/crc32.h"
#include "../core/data_path.h"
#include "../core/events.h"
#include "../core/inflate/inflate.h"
#include "../platform/fileio.h"
#include "../platform/winsys/font.h"
#include "../platform/window.h"
#include "../platform/icon.h"
#include "../platform/winsys/font_format.h"
#include "configuration.h"
#include "fonts.h"
#include "messages.h"
#include "resources.h"
#include "sfx_header.h"

void OpenPackage(Engine& e) {
  // By the running process's own file, not by run.packagePath: that path may be cut short, hold
  // a '\\' the file services would take for a separator, or name another file by now. On
  // Linux a file that cannot be found (no /proc, started through the loader) is no sign of
  // damage and is told as what it is; so is, on Windows, a file the loader's name no longer
  // opens (moved or renamed while the program started).
  e.packageHandle = FsOpen(plat::OwnImagePath, OpenReadOnly | OpenBinary);
  if (e.packageHandle == -1) {
    e.packageHandle = 0;
    ShowFatal(e, OwnFileText);
  }
}

void AllocateBuffers(Engine& e) {
  e.InputBuffer = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, DataBufferBytes));
  e.OutputBuffer = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, DataBufferBytes));
}

namespace {

// Item `kind` of the package's resource block, read into InputBuffer; null when it cannot be
// had. The block lies in front of the configuration block, or of the archive when there is
// none, and never behind stubSize. The library the tools and tests link has the tables built
// in as well, for a package without a block (their own image).
const uint8_t* Resource(Engine& e, uint16_t kind, uint32_t decodedBytes, uint16_t* storedBytes,
                        uint32_t* decodedOut = nullptr) {
  uint32_t end = sfxHeader.stubSize, config = sfxHeader.configOffset;
  if (config != 0 && config < end) end = config;
  uint32_t block = sfxHeader.resourceOffset[0] | static_cast<uint32_t>(sfxHeader.resourceOffset[1]) << 16;
#ifdef OVSE_BUILTIN_RESOURCES
  if (block == 0 && kind != ResourceIcon) {
    if (decodedOut) return nullptr;  // no glyph sets: only the built-in fonts
    *storedBytes = kind == ResourceMessages ? compressedMessageTableBytes
                                            : static_cast<uint16_t>(winsys::kPackedFontTablesBytes);
    return kind == ResourceMessages ? compressedMessageTable : winsys::kPackedFontTables;
  }
#endif
  return ReadResource(e, block, end, kind, decodedBytes, storedBytes, decodedOut);
}

}  // namespace

void InitPackage(Engine& e) {
  Crc32BuildTable();
  e.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers(e);
  OpenPackage(e);
  bool buffers = e.SlidingWindow && e.InputBuffer && e.OutputBuffer;
  uint16_t bytes = 0;
#ifndef _WIN32
  // The fonts before the check: a package that fails it still shows the header-corrupt box.
  // Their block is read with every number checked, so it needs no CRC first; without them
  // (no package, no buffers, no block) the text goes to the terminal or standard error.
  if (buffers) {
    const uint8_t* fonts = Resource(e, ResourceFonts, sizeof winsys::fontTables, &bytes);
    UnpackFontTables(e, fonts, bytes);
  }
#endif
  if (sfxHeader.stubCrc != 0) VerifyStub(e, sfxHeader.stubSize, sfxHeader.stubCrc, sfxHeader.marker);
  if (!buffers) ReportHeaderCorrupt(e);

  const uint8_t* messages = Resource(e, ResourceMessages, messageTableBytes, &bytes);
  LoadMessageTable(e, messages, bytes);
  LoadConfiguration(e, sfxHeader.configOffset, sfxHeader.stubSize, sfxHeader.flags);
#ifndef _WIN32
  // The package's own glyphs, after the check: the header-corrupt box needs only Latin-1.
  for (int set = 0; set < winsys::kSetCount; ++set) {
    uint32_t decoded = 0;
    const uint8_t* glyphs = Resource(e, static_cast<uint16_t>(ResourceGlyphs + set), winsys::kSetBytesMax, &bytes, &decoded);
    UnpackGlyphSet(e, set, glyphs, bytes, decoded);
  }
  winsys::SetStrictUtf8((sfxHeader.flags & Utf8TextsFlag) != 0);
#endif

  // The archive starts behind the front, which the format keeps within 16 MiB.
  if (sfxHeader.stubSize > SfxStubSizeMax) ReportHeaderCorrupt(e);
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

#ifdef _WIN32
void LoadDialogIcon(Engine&, int side) {
  if (customIcon == 0) customIcon = plat::LoadOwnIcon(side);
}
#else
void LoadDialogIcon(Engine& e, int side) {
  for (int tries = 0; customIcon == 0 && tries < 2; ++tries, side = 32) {
    uint16_t decodedBytes = static_cast<uint16_t>(side * side * 4), stored;
    uint32_t* pixels;
    const uint8_t* packed = Resource(e, ResourceIcon, decodedBytes, &stored);
    plat::HICON icon = packed ? plat::NewIcon(side, &pixels) : 0;
    if (!icon) continue;
    // Words 0xAARRGGBB little-endian, as this machine holds them.
    if (DecodeResource(e, packed, stored, reinterpret_cast<uint8_t*>(pixels), decodedBytes))
      customIcon = icon;
    else
      plat::DestroyIcon(icon);
  }
}
#endif

void ReleasePackage(Engine& e) {
  ReleaseConfiguration();
  ReleaseMessageTable();
  if (e.packageHandle != 0) {
    FsClose(e.packageHandle);
    e.packageHandle = 0;
  }
  if (e.OutputBuffer) plat::LocalFree(e.OutputBuffer);
  if (e.InputBuffer) plat::LocalFree(e.InputBuffer);
  if (e.SlidingWindow) plat::LocalFree(e.SlidingWindow);
  e.SlidingWindow = e.InputBuffer = e.OutputBuffer = nullptr;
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

// The positions of the words in MsgOptionWords ("-- --list --check --extract-to --keep --help
// -h /? --overwrite"): "--" ends the options, each word from --list to --keep sets the bit of
// its position less one, the three words from WordHelp on are help, and --overwrite, behind
// them, has the next bit.
enum : int {
  WordEndOfOptions = 0, WordList = 1, WordCheck = 2, WordExtractTo = 3, WordKeep = 4, WordHelp = 5,
  WordOverwrite = 8,
};
constexpr unsigned OptionOfWord(int word) {
  return word == WordOverwrite ? unsigned{OptionOverwrite} : 1u << ((word < WordHelp ? word : WordHelp) - WordList);
}
static_assert(OptionOfWord(WordList) == OptionList && OptionOfWord(WordCheck) == OptionCheck &&
              OptionOfWord(WordExtractTo) == OptionExtractTo && OptionOfWord(WordKeep) == OptionKeep &&
              OptionOfWord(WordHelp) == OptionHelp && OptionOfWord(WordHelp + 2) == OptionHelp &&
              OptionOfWord(WordOverwrite) == OptionOverwrite,
              "the option bits follow the words of MsgOptionWords");

}  // namespace

bool ReadQuietOptions(char** words) {
  // The table of option words is not read yet (it lies behind the package's check): these
  // words are the program's own, in the order of WordIndex's answers below.
  char** out = words;
  for (char** in = words; char* word = *in; ++in) {
    int option = WordIndex(word, "-- --extract-to --quiet --log --threads");
    if (option == 0) {  // the command's words, kept as they are
      while ((*out++ = *in++) != nullptr) {
      }
      return true;
    }
    if (option == 2) {
      run.options |= OptionQuiet;
      plat::BeQuiet();
      continue;
    }
#ifdef _WIN32
    // --log FILE or --log=FILE; without a FILE the word stays, for ReadOptions to refuse.
    char* file = option == 3 ? in[1] : word;
    if (option != 3)
      for (const char* p = "--log="; *p; ++p)
        if (*file++ != *p) {
          file = nullptr;
          break;
        }
    if (file && *file) {
      if (option == 3) ++in;
      if (!plat::OpenLog(file)) return false;
      continue;
    }
#endif
    // --threads N or --threads=N, N from 1 to CrewMost; any other stays, for ReadOptions to
    // refuse. Decimal digits only: no sign, no blank.
    if (plat::CrewThreads) {
      const char* digits = option == 4 ? in[1] : word;
      if (option != 4)
        for (const char* p = "--threads="; *p && digits; ++p)
          if (*digits++ != *p) digits = nullptr;
      unsigned count = 0;
      for (const char* d = digits; d && *d && count <= CrewMost; ++d)
        count = *d >= '0' && *d <= '9' ? count * 10 + static_cast<unsigned>(*d - '0') : CrewMost + 1;
      if (count >= 1 && count <= CrewMost) {
        if (option == 4) ++in;
        run.threads = count;
        continue;
      }
    }
    if (option == 1 && in[1]) *out++ = *in++;  // --extract-to's folder is no option
    *out++ = *in;
  }
  *out = nullptr;
  return true;
}

char* ReadOptions(char** words) {
  static char commandLine[1024];
  char* out = commandLine;
  char* const end = commandLine + sizeof commandLine - 1;
  for (char* word; (word = *words++) != nullptr;) {
    const char* list = MessageText(MsgOptionWords);
    int option = WordIndex(word, list);
    if (option == WordEndOfOptions) {  // everything behind it goes to the command
      plat::commandArguments = words;
      break;
    }
    char* attached = nullptr;  // --extract-to=DIR: the folder in the same word
    if (option < 0) {
      if (word[0] == '-' && word[1] == '-') {
        char* equals = word;
        while (*equals && *equals != '=') ++equals;
        if (*equals) {
          *equals = 0;
          option = WordIndex(word, list);
          *equals = '=';
          attached = equals + 1;
        }
        if (option != WordExtractTo) {
          run.badOption = word;
          break;
        }
      } else {
        // The switches' own rules read these words as one line, as they always have.
        if (out != commandLine && out < end) *out++ = ' ';
        while (*word && out < end) *out++ = *word++;
        continue;
      }
    }
    if (option == WordExtractTo) {
      char* folder = attached ? attached : *words;
      // An empty folder would put every entry under the root.
      if (!folder || !*folder) {
        run.badOption = word;
        break;
      }
      if (!attached) ++words;
      run.extractFolder = folder;
    }
    run.options |= static_cast<uint8_t>(OptionOfWord(option));
  }
  *out = 0;
  return commandLine;
}
