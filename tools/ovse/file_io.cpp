// The file services that need no system call of their own: every system's host/file_io_*.cpp
// gives the rest.
#include "file_io.h"

#include <string>

#include "failure.h"

namespace ovse {

std::vector<uint8_t> InputFile::ReadAt(uint64_t offset, size_t n) const {
  std::vector<uint8_t> out(n);
  ReadAt(offset, out.data(), n);
  return out;
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, uint64_t limit) {
  InputFile in(path);
  if (in.Size() > limit)
    throw Failure(path.string() + ": " + std::to_string(in.Size()) +
                  " bytes, more than the " + std::to_string(limit) + " allowed");
  return in.ReadAt(0, static_cast<size_t>(in.Size()));
}

void WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t n,
                         unsigned mode) {
  AtomicOutput out(path);
  out.Write(data, n);
  out.Commit(mode);
}

}  // namespace ovse
