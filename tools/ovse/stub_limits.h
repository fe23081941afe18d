// What the stub can take in a package, as the builder checks it: every figure comes from the
// stub's own limits (platform/limits.h); the builder refuses anything beyond them, since the stub
// itself does not check them or would fail half-way through a run.
#pragma once

#include <cstdint>

#include "platform/limits.h"

namespace ovse {

// stubSize: image, padding and configuration block come to at most this.
constexpr uint32_t MaxStubSize = SfxStubSizeMax;
// The front of the 16-bit original's packages stayed below 64 KiB (one segment); readers made
// for those may refuse a larger one, so `ovse info` says so.
constexpr uint32_t ClassicFrontLimit = 65536;
constexpr unsigned MaxConfigStored = ConfigStoredLimit;    // raw Deflate bytes
constexpr unsigned MaxConfigDecoded = ConfigDecodedLimit;  // decoded bytes

// Room for each configuration string without its NUL.
constexpr unsigned MaxAboutChars = AboutTextBytes - 1;
constexpr unsigned MaxCommandChars = RunCommandBytes - 1;
constexpr unsigned MaxIntroChars = IntroTextBytes - 1;
constexpr unsigned MaxCaptionChars = CaptionTextBytes - 1;
constexpr unsigned MaxWaitModuleChars = SfxWaitModuleBytes - 1;

// Entry names, in bytes as the stub holds them (a CP437 name grows to UTF-8 when read).
constexpr unsigned MaxEntryNameBytes = MaxEntryNameChars;

}  // namespace ovse
