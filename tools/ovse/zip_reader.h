// Reads the central directory of a ZIP archive (a plain .zip, or a package's archive, whose
// offsets count from the start of the package).
#pragma once

#include <cstdint>
#include <vector>

#include "file_io.h"
#include "zip_format.h"

namespace ovse {

struct ZipDirectory {
  std::vector<ZipEntry> entries;
  EndRecord end;
  uint64_t endRecordOffset = 0;
  // Bytes by which the stored offsets fall short of the real positions (data in front of an
  // archive whose offsets count from its own start); 0 for a well-formed file or package.
  uint64_t offsetShift = 0;
  bool zip64 = false;  // the counts come from a Zip64 end record
};

// Finds the end record (the last one whose comment reaches the end of the file, or the one
// at endRecordAt when given) and reads every central header. Throws Failure on a damaged
// directory or a multi-disk archive. A Zip64 archive's counts, sizes and offsets are taken from
// its Zip64 end record and the entries' Zip64 extra fields.
ZipDirectory ReadZipDirectory(const InputFile& in, uint64_t endRecordAt = 0);

// A local header, read at the entry's local header: its fixed part, name and extra field.
struct LocalHeaderInfo {
  LocalFileHeader fixed;
  std::string name;
  std::vector<uint8_t> extra;
  uint64_t dataOffset;  // first byte of the entry's data
};
// Throws Failure when the file holds no local header there, or ends inside it.
LocalHeaderInfo ReadLocalHeader(const InputFile& in, uint64_t offset);

// The local header's sizes, each from its 32-bit field or, at 0xFFFFFFFF, from the Zip64 extra
// field; throws Failure when that value is missing.
void LocalSizes(const LocalHeaderInfo& local, uint64_t& uncompressed, uint64_t& compressed);

// True when an extra field holds a block with this header id.
bool HasExtraBlock(const std::vector<uint8_t>& extra, uint16_t id);

}  // namespace ovse
