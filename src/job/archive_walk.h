// The archive walk: every record of the appended ZIP archive, front to back, by signature;
// local entries are extracted (or passed over), central records passed over (their Unix
// modes noted), and the end record ends the walk.
#pragma once

#include <stdint.h>

#include "../core/data_path.h"
#include "../core/limits.h"

extern char EntryPath[PathBufferBytes];      // current name as read, then its full target path (OEM)
extern char EntryPathAnsi[PathBufferBytes];  // ANSI copy of the full target path, made at file creation
extern bool extractionActive;    // true from the start of ExtractAll to its return

// Verifying without writing: when set, every entry's data is written to this file instead
// (opened for writing, never truncated: the null device) and nothing is made on disk — no
// folders, files, dates or modes. Only the inspector sets it; the stub leaves it null.
extern const char* outputSinkPath;

// The fixed parts of the three records, as they stand behind their 4-byte signatures
// (little-endian, unaligned).
struct __attribute__((packed)) LocalFileHeader {
  uint16_t versionNeeded;
  uint16_t flags;  // bit 0 encrypted (not recognised), bit 3 data descriptor, bit 11 UTF-8 name
  uint16_t method;
  uint16_t time;   // MS-DOS time
  uint16_t date;   // MS-DOS date
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};
static_assert(sizeof(LocalFileHeader) == 26, "26 bytes behind the signature");

struct __attribute__((packed)) CentralFileHeader {
  uint16_t versionMadeBy;  // high byte: the system that made it (3 = Unix)
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
  uint16_t commentLength;
  uint16_t diskNumberStart;
  uint16_t internalAttributes;
  uint32_t externalAttributes;  // made by Unix: the file's mode in the high 16 bits
  uint32_t localHeaderOffset;
};
static_assert(sizeof(CentralFileHeader) == 42, "42 bytes behind the signature");

struct __attribute__((packed)) EndRecord {
  uint16_t diskNumber;
  uint16_t centralDisk;
  uint16_t entriesOnDisk;
  uint16_t entries;
  uint32_t centralSize;
  uint32_t centralOffset;
  uint16_t commentLength;
};
static_assert(sizeof(EndRecord) == 18, "18 bytes behind the signature");

constexpr uint16_t DataDescriptorFlag = 0x0008;
constexpr uint16_t Utf8NameFlag = 0x0800;

extern LocalFileHeader LocalHeader;  // the current entry's header, until the next is read

// Extracts the archive at sfxHeader's stubSize into TargetFolder. 0: done; 1: the user
// cancelled at MsgInUse; 2: a failure was shown, or the user confirmed an abort.
uint16_t ExtractAll();
// The same for an archive that starts at `archiveOffset` of packageHandle and whose end record
// lies at `endRecordOffset` (0: not known; then no skip may pass 2^31 - 1, and streamed
// entries cannot be read). The inspector's entry: its own header is not the package's.
uint16_t ExtractArchive(uint32_t archiveOffset, uint32_t endRecordOffset);

void WalkArchive();
void ProcessLocalEntry();
void SkipCentralRecord();
void ReadEndRecord();
// Reads `length` name bytes into `buffer` (PathBufferBytes), ends them with a NUL and converts
// them by the record's flags (ConvertEntryName); a name longer than PathChars bytes fails with
// MsgInvalidHeader before anything is read.
void ReadEntryName(uint16_t length, char* buffer, uint16_t flags);
// A name whose flags lack the UTF-8 bit and that is not well-formed UTF-8 is CP437: converted
// to UTF-8 in place. A name that no longer fits the buffer fails with MsgInvalidHeader.
void ConvertEntryName(uint16_t flags, char* buffer);
void ExtractEntry();

// MsgReadError with the package's path, then the unwind.
[[noreturn]] void ReportReadError();

// "Unzipping <file name>" into `out` (UnzippingTextBytes).
void FormatUnzippingText(char* out);
// MsgWriteError naming the current entry's file, then the unwind.
[[noreturn]] void ReportWriteError();
