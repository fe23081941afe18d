// Every limit the stub, its file services and ovse share: path lengths, text and data
// buffers, what the package format allows. Each is named once here with its unit and why;
// every other definition is a use of one of these. The header includes nothing beyond
// <stdint.h>, so that any layer, the platform's implementations among them, takes its sizes
// from here.
#pragma once

#include <stdint.h>

// ---- Paths -------------------------------------------------------------------------------
// The longest path the program composes, keeps or hands to a file service, in bytes without
// the NUL: TargetFolder, EntryPath, EntryPathAnsi, packagePath, and every private copy the
// file services and the platform make. One value for all of them, so that a path that can be
// composed can also be opened, made and deleted.
constexpr unsigned PathChars = 261;
constexpr unsigned PathBufferBytes = PathChars + 1;

// One name component as Linux takes it (NAME_MAX, 255 bytes) and the NUL.
constexpr unsigned NameBytes = 256;

// The temporary folder every entry must fit under, in characters without its trailing
// separator: ovse build refuses a name that would not fit behind a folder this long
// ($TMPDIR of up to 51 characters and "/OVSE1a2b.TMP"). A longer folder may still work for
// shorter names; it is not promised.
constexpr unsigned TargetFolderBudgetChars = 64;
// The longest entry name, in bytes as the stub holds it (UTF-8, after the CP437 conversion),
// that fits: the folder, one separator, the name.
constexpr unsigned MaxEntryNameChars = PathChars - TargetFolderBudgetChars - 1;  // 196

// A name or path as messages show it: every control character written as \xHH (4 bytes), so
// up to 4 bytes for each byte of a path, and the NUL.
constexpr unsigned ShownNameBytes = 4 * PathChars + 1;

// ---- Texts -------------------------------------------------------------------------------
// The configuration's strings: their buffers hold this many bytes with the NUL.
constexpr unsigned IntroTextBytes = 256;
constexpr unsigned AboutTextBytes = 516;
constexpr unsigned CaptionTextBytes = 65;
constexpr unsigned RunCommandBytes = 200;
// The module to wait for, in the header: 9 characters and the NUL.
constexpr unsigned SfxWaitModuleBytes = 10;
// Scratch text for one formatted message; a longer message is cut at its end.
constexpr unsigned FormatBufferBytes = 500;
// "Unzipping " (10 bytes) and the file name as shown, with the NUL.
constexpr unsigned UnzippingTextBytes = 10 + ShownNameBytes;
// The meter's caption: 99 characters and the NUL; longer texts are shortened around "...".
constexpr unsigned MeterCaptionBytes = 100;

// ---- The package format ------------------------------------------------------------------
// stubSize (image, padding and configuration block) is at most this, 16 MiB: the stub checks
// its front in blocks, so the bound costs no memory; it keeps a damaged header from making
// the check read a whole large package.
constexpr uint32_t SfxStubSizeMax = 16u << 20;
// The configuration block: raw Deflate bytes stored, and bytes once decoded.
constexpr unsigned ConfigStoredLimit = 1500;
constexpr unsigned ConfigDecodedLimit = 3584;
// The decoded message table, held for the whole run.
constexpr unsigned MessageBufferBytes = 4400;
// The dialog runs from a copy of the table's template in a block this size.
constexpr unsigned DialogTemplateBlockBytes = 1024;
// The file services address positions and seek distances as signed 32-bit values, so the
// whole package stays within 2^31 - 1 bytes.
constexpr uint64_t MaxPackageBytes = 0x7FFFFFFF;
// The classic end record counts entries in 16 bits, and an entry's sizes and offset are
// 32-bit fields, where 0xFFFFFFFF means that the Zip64 record holds the value: an archive
// with more entries, or an entry of 4 GiB or more, carries Zip64 records. MaxEntries is the
// classic count (and the room the --extract-to walk keeps for written files).
constexpr uint32_t MaxEntries = 0xFFFF;
constexpr uint64_t MaxClassicSize = 0xFFFFFFFE;
// What a package holds: entries (the walk counts them in 32 bits, far from a wrap), the
// entries' uncompressed sizes summed (the header's totalSize: 32 bits and a high byte, so
// 40 bits, 1 TiB), and one entry's size (the same).
constexpr uint32_t MaxPackageEntries = 0xFFFFFF;
constexpr uint64_t MaxTotalSize = (uint64_t{1} << 40) - 1;
constexpr uint64_t MaxEntrySize = MaxTotalSize;

// Bytes of a run's output, as the progress counts them: 64 bits, since a package may hold
// Zip64 entries (up to MaxTotalSize).
using RunBytes = uint64_t;

// ---- Data buffers ------------------------------------------------------------------------
// The blocks start-up allocates for the whole run, in bytes: the decoder's SlidingWindow
// (its 32 KiB history, WindowBytes, is the used part) and InputBuffer and OutputBuffer, of
// which the data path uses DataBlockBytes, with 20 bytes to spare behind them.
// DataBlockBytes is one read of the package and one write of an output file: with 32 KiB a
// job of 64 MiB makes 2,582 writes instead of the 33,138 of 2 KiB blocks (64 KiB measured no
// faster), and a block's count still fits the file services' 16-bit counts.
constexpr unsigned SlidingWindowBytes = 32776;
constexpr unsigned DataBlockBytes = 32768;
constexpr unsigned DataBufferBytes = DataBlockBytes + 20;
// The central directory read ahead by the Linux walk: one read for many records, and room
// for the largest record kept whole (46 fixed bytes and a name of PathChars).
constexpr unsigned CentralBlockBytes = 4096;
static_assert(DataBlockBytes <= 0xFFFF, "a block's byte count is a 16-bit value");

// The clean-up's wait for programs that the command left running and that still use the
// temporary folder: it looks again every quarter of a second (a look reads every process's
// maps) and, when nobody can cancel it, gives up after ten minutes (the folder stays).
constexpr uint32_t HolderLookMs = 250;
constexpr uint32_t HolderWaitMs = 600000;

// The words of one started command, its program and the further arguments (after `--`)
// included. The builder warns about a command line that has more.
constexpr unsigned CommandWordsMax = 255;

// Output bytes between two meter updates.
constexpr uint32_t MeterUpdateStep = 65536;

// ---- The crew of workers -----------------------------------------------------------------
// Worker engines that extract whole entries at once (core/crew.h). By default as many as the
// processors the process may use, at most CrewDefaultMost (each costs its three data blocks,
// about 100 KiB, and a thread); --threads may ask for up to CrewMost. The lead's waits look at
// the person's input and show progress every CrewPollMs.
constexpr unsigned CrewMost = 16;
constexpr unsigned CrewDefaultMost = 8;
constexpr unsigned CrewPollMs = 20;
// How often a waiting member or lead looks at its word before it sleeps (a pause each, some
// tens of microseconds in all).
constexpr unsigned CrewSpins = 1000;
