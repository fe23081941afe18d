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
};

// Finds the end record (the last one whose comment reaches the end of the file, or the one
// at endRecordAt when given) and reads every central header. Throws Failure on a damaged
// directory, a Zip64 or a multi-disk archive.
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

// True when an extra field holds a block with this header id.
bool HasExtraBlock(const std::vector<uint8_t>& extra, uint16_t id);

}  // namespace ovse
