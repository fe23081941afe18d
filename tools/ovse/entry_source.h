// Where a package's entries come from: a folder (compressed here) or an existing ZIP archive
// (its entries' data copied). A source is checked completely when it is opened, so that a
// refusal comes before any output exists; Prepare then runs on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entry_names.h"
#include "zip_format.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace ovse {

// An entry ready to be written: its header fields and its stored (compressed) bytes.
struct PreparedEntry {
  ZipEntry entry;
  std::vector<uint8_t> data;
};

// Per-thread codec state of Prepare.
struct Codecs {
  explicit Codecs(int level);
  ~Codecs();
  Codecs(const Codecs&) = delete;
  Codecs& operator=(const Codecs&) = delete;
  int level;
  libdeflate_compressor* compressor = nullptr;  // null at level 0 (everything stored)
  libdeflate_decompressor* decompressor = nullptr;
};

class EntrySource {
 public:
  virtual ~EntrySource() = default;
  virtual size_t Count() const = 0;
  virtual uint64_t InputBytes(size_t i) const = 0;  // for the progress bar
  // The entry's name, flags and attributes as known before Prepare (sizes, CRC and method of
  // a folder's file are filled in by Prepare).
  virtual const ZipEntry& Header(size_t i) const = 0;
  virtual NamedEntry Named(size_t i) const = 0;  // the name as the stub holds it
  virtual PreparedEntry Prepare(size_t i, Codecs& codecs) const = 0;  // thread-safe
  virtual std::string ArchiveComment() const { return {}; }
};

// Every file and folder under root, recursively, in sorted order. output: the package to be
// written; a file of the folder that is that file (reached through a link) is refused, since
// the new package would replace it.
std::unique_ptr<EntrySource> OpenFolderSource(const std::filesystem::path& root,
                                              const std::optional<std::filesystem::path>& output);
std::unique_ptr<EntrySource> OpenZipSource(const std::filesystem::path& zipFile);

// MS-DOS date and time (local time, 2-second steps, clamped to 1980..2107).
void ToDosDateTime(int64_t unixSeconds, uint16_t& dosDate, uint16_t& dosTime);

}  // namespace ovse
