// What the stub can take in a package, in one place. The builder refuses anything beyond
// these, since the stub itself does not check them or would fail half-way through a run.
#pragma once

#include <cstdint>

#include "package/configuration.h"
#include "package/sfx_header.h"
#include "package/startup.h"

namespace ovse {

// stubSize is read and checked with a 16-bit count: image, padding and block stay below this.
constexpr uint32_t MaxStubSize = SfxStubSizeLimit - 1;
constexpr unsigned MaxConfigStored = ConfigStoredLimit;    // raw Deflate bytes
constexpr unsigned MaxConfigDecoded = ConfigDecodedLimit;  // decoded bytes

// Room for each configuration string without its NUL.
constexpr unsigned MaxAboutChars = AboutTextBytes - 1;      // 515
constexpr unsigned MaxCommandChars = RunCommandBytes - 1;   // 199
constexpr unsigned MaxIntroChars = IntroTextBytes - 1;      // 255
constexpr unsigned MaxCaptionChars = CaptionTextBytes - 1;  // 64
constexpr unsigned MaxWaitModuleChars = SfxWaitModuleBytes - 1;  // 9

// Entry names. The stub joins TargetFolder, a separator and the name in 261-character path
// buffers. TargetFolder is a fresh folder in the temporary folder ($TMPDIR or /tmp, e.g.
// /tmp/OVSE1a2b.TMP); 64 characters are kept for it and its separator, which leaves 196 for
// the name (in the form the stub turns it into: a CP437 name grows to UTF-8 when read).
constexpr unsigned PathBufferChars = 261;
constexpr unsigned TargetFolderBudget = 64;
constexpr unsigned MaxEntryNameBytes = PathBufferChars - TargetFolderBudget - 1;  // 196

// The file services address at most 2^31 - 1 bytes (positions and seek distances are signed
// 32-bit), so the whole package stays within that; the end record's 16-bit count bounds the
// number of entries, and totalSize is a 32-bit field.
constexpr uint64_t MaxPackageBytes = 0x7FFFFFFF;
constexpr uint32_t MaxEntries = 0xFFFF;
constexpr uint64_t MaxTotalSize = 0xFFFFFFFF;
constexpr uint64_t MaxEntrySize = 0xFFFFFFFE;  // 0xFFFFFFFF would mean a Zip64 entry

}  // namespace ovse
