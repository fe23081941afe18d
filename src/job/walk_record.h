// The walk's record: the engine (core/engine.h) and what the archive walk, its target paths and
// its Unix modes keep while they run. Every function of archive_walk, target_path and
// unix_modes works on the record it is handed; two records are two walks that share nothing
// but read-only tables.
#pragma once

#include <stdint.h>

#include "../core/engine.h"
#include "../platform/limits.h"
#include "../core/zip_records.h"
#include "../platform/platform.h"

// The files one extraction wrote, as a caller keeps them (ovse extract into a folder that may
// hold the person's own files): only a file this extraction wrote gets a central mode.
struct WrittenFileLog {
  void (*forget)();                               // an extraction starts
  void (*note)(const plat::FileIdentity& file);   // a file was written and is about to close
  bool (*holds)(const plat::FileIdentity& file);  // this extraction wrote the file
};

struct WrittenFile {
  uint64_t device, inode;
};

// In a fresh folder, one bit for each file (by a hash of its path) whose mode a central
// record of this extraction may have changed.
constexpr unsigned ChangedMarkBits = 4096;

// The share of unix_modes.cpp in a walk's record.
struct UnixModes {
  // The caller's log of the files written. Unset (the stub): every regular file in the folder
  // is one this extraction wrote, unless keptFiles is set.
  const WrittenFileLog* writtenFileLog;
  // Set where the stub extracts into a folder that may hold files of others (--extract-to):
  // without a caller's log, the extraction keeps the identities of the files it writes here
  // itself, up to MaxEntries (the format's count of entries; a file beyond it gets no mode).
  // The caller gives the room (MaxEntries of them).
  WrittenFile* keptFiles;
  unsigned writtenCount;  // identities in keptFiles
  unsigned notKept;       // files written once keptFiles was full: told, never given a mode
  unsigned umaskBits;     // the umask, read once when an extraction starts (two calls)
  // A file without its bit still has the mode it was created with. A bit shared by two paths,
  // or left from an earlier extraction, only costs a look at the file.
  uint8_t changedMarks[ChangedMarkBits / 8];
};

struct WalkState : Engine {
  char EntryPath[PathBufferBytes];      // current name as read, then its full target path (OEM)
  char EntryPathAnsi[PathBufferBytes];  // ANSI copy of the full target path, made at file creation
  // The current entry's header, until the next is read. Its compressedSize is the entry's
  // own (from its Zip64 field when the header's is 0xFFFFFFFF): the package is below 2 GiB.
  LocalFileHeader LocalHeader;
  uint64_t entrySize;  // the current entry's uncompressed size, 64 bits (Zip64)
  // The entry's data descriptor, when bit 3 is set: 16 bytes, 24 for a Zip64 entry.
  uint8_t descriptorBytes;
  bool listOnly;                        // every entry is passed over once --list has shown it
  // TargetFolder was made new and empty by this run and nothing has been extracted into it
  // yet: whatever stands in it is what the current extraction wrote. No program has loaded
  // any of it, and each file keeps the mode it was created with until a central record
  // changes it. Set where the folder is made; every extraction ends it.
  bool freshFolder;
  // The extraction folder (OEM, at most PathChars characters). Never empty once an extraction
  // starts; the stub points it at the job's TargetFolder.
  const char* TargetFolder;
  // Verifying without writing: every entry's data is decoded and its CRC-32 checked, and
  // nothing is opened or made on disk — no folders, files, dates or modes. The inspector's
  // `test` and the stub's --check set it.
  bool verifyOnly;
  const char* packagePath;  // the package as messages name it
  // The walk's bound: the end record's offset (every record and all data lie in front of it),
  // or INT32_MAX when it is not known, so that a skip can never wrap and the file's own end
  // stops the walk (MsgReadError). Skips that would pass it are a damaged archive.
  uint32_t archiveEnd;
  // The central record the next local entry must agree with (its offset, name and, without
  // bit 3, its crc-32 and sizes); 0 until the first local entry. Writers list the central
  // records in the order of their local entries, so one cursor that only moves forward reads
  // each record once. Unused while the end record is not known.
  uint32_t centralCursor;
  // The records read ahead (Linux): while set, recordBlock[recordNext, recordFill) are the
  // bytes in front of the file's position, recordAt; every record is read from here, one read
  // of DataBlockBytes for many. Set while only the walk reads the package from its position
  // (its crew reads the data where it lies, or no data is read any more); null otherwise.
  uint8_t* recordBlock;
  uint16_t recordNext, recordFill;
  uint32_t recordAt;
#ifndef _WIN32
  // The directory read ahead: centralBlock[centralNext, centralFill) holds the bytes in front
  // of centralCursor, which then is the file offset behind them. Each local entry's record is
  // parsed from here; a read happens only when a record does not lie whole in it.
  uint16_t centralNext, centralFill;
  uint8_t centralBlock[CentralBlockBytes];
#endif
  // Local entries and central records met: with the end record known they must be as many as
  // the end record counts.
  uint32_t localCount, centralCount;
  // The Zip64 records behind the central directory, in their order: 0 none yet, 1 the Zip64
  // end record read (its locator must follow), 2 the locator read (the end record must
  // follow). The Zip64 end record's count of entries then stands for the classic record's.
  uint8_t zip64Stage;
  uint32_t zip64Entries;
  unsigned passedOver;  // entries whose names no file may have here (each told on a line)
  // The parent folder of the last entry extracted, made or found by this extraction: an entry
  // in the same folder has every folder on its way already. Emptied when an extraction starts.
  char madeFolder[PathBufferBytes];
  // The entries' uncompressed sizes summed (the stub: the header's totalSize): before it
  // writes, the walk checks that they find room in TargetFolder. 0: not checked.
  RunBytes totalSize;
  unsigned keptCount;  // files that stood at an entry's name and stayed (MayWriteTarget)
  char shownName[ShownNameBytes];        // ShownName's text, until its next call
  char formatBuffer[FormatBufferBytes];  // scratch text of the walk's formatted messages
  UnixModes modes;
};
