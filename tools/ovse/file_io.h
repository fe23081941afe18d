// Files of the tool: a whole-file or positioned reader, and an output that appears under its
// name only when complete (written to a temporary file beside it, renamed at the end; removed
// on failure and on SIGINT, SIGTERM or SIGHUP).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovse {

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  uint64_t Size() const { return size_; }
  const std::filesystem::path& Path() const { return path_; }
  // Reads exactly n bytes at offset; throws Failure when the file is shorter or unreadable.
  void ReadAt(uint64_t offset, void* out, size_t n) const;
  std::vector<uint8_t> ReadAt(uint64_t offset, size_t n) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Reads a whole regular file (at most limit bytes; throws Failure beyond).
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, uint64_t limit);

class AtomicOutput {
 public:
  explicit AtomicOutput(const std::filesystem::path& finalPath);
  ~AtomicOutput();  // removes the temporary file unless Commit ran
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  void Write(const void* data, size_t n);
  void Write(const std::vector<uint8_t>& v) { Write(v.data(), v.size()); }
  void WriteAt(uint64_t offset, const void* data, size_t n);
  // Reads back n bytes written at offset.
  void ReadAt(uint64_t offset, void* out, size_t n) const;
  uint64_t Position() const { return position_; }
  // Sets the mode (modified by the umask), closes and renames onto the final name.
  void Commit(unsigned mode);

 private:
  std::filesystem::path final_;
  std::string temp_;
  int fd_ = -1;
  uint64_t position_ = 0;
};

// Writes a small file through AtomicOutput.
void WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t n,
                         unsigned mode);

}  // namespace ovse
