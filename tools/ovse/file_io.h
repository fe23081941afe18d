// Files of the tool: a whole-file or positioned reader, and an output that appears under its
// name only when complete (written to a temporary file beside it, renamed at the end; removed
// on failure and on SIGINT, SIGTERM or SIGHUP), what a path names, and the terminal. Every
// call the tool makes of its system goes through here: host/ holds one implementation per
// kind of system.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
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
  intptr_t fd_ = -1;  // a descriptor or a system handle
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
  intptr_t fd_ = -1;
  uint64_t position_ = 0;
};

// Writes a small file through AtomicOutput.
void WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t n,
                         unsigned mode);

enum class FileKind { Missing, Regular, Folder, Link, Other };

// A file's identity on its machine (device and file number, or volume and file index): two
// paths with the same identity name the same file, through any link.
struct FileIdentity {
  uint64_t volume = 0, file = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::Missing;
  uint32_t permissions = 0;  // Unix permission bits (07777); made up where the system has none
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970-01-01 UTC
  FileIdentity identity;

  bool Exists() const { return kind != FileKind::Missing; }
  // The same existing file as other.
  bool SameAs(const FileStatus& other) const { return Exists() && other.Exists() && identity == other.identity; }
};

// What path names: with followLinks, what a link leads to (Missing for a dangling one);
// without, the link itself (kind Link).
FileStatus StatusOf(const std::filesystem::path& path, bool followLinks = true);

// Whether this machine would start path as a program.
bool IsProgramFile(const std::filesystem::path& path);

// A C descriptor as a terminal: whether it is one, its width in columns (80 when it does not
// say), and text written to it unbuffered (dropped when the terminal is gone).
constexpr int StandardError = 2;
bool IsTerminal(int fd);
unsigned TerminalColumns(int fd);
void WriteToTerminal(int fd, const std::string& text);

// The local time of unixSeconds; false when the system cannot say.
bool LocalTime(int64_t unixSeconds, struct tm& out);

// The simple upper-case mapping of a Unicode character, as the system knows it (ASCII only
// where it knows none).
char32_t UpperCase(char32_t c);

// Where the next read of an engine's file handle starts, or nothing when it cannot say.
std::optional<uint64_t> PositionOf(intptr_t handle);

}  // namespace ovse
