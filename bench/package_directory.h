// A package's archive as the benchmarks' references read it: the file mapped whole, its
// central directory (the classic end record found in the last 65,557 bytes; its Zip64 end
// record and the Zip64 extra fields where the classic fields are full), and each entry's data
// found through its local header. Offsets count from the start of the file, as in a package.
// Every number is checked against the file's size before it is used; a fault throws
// std::runtime_error.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    fd_ = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) throw std::runtime_error("cannot read the package");
    size_ = static_cast<size_t>(st.st_size);
    if (size_ < 22) throw std::runtime_error("no end record");
    void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (at == MAP_FAILED) throw std::runtime_error("cannot map the package");
    bytes_ = static_cast<const uint8_t*>(at);
  }
  ~MappedFile() {
    if (bytes_) munmap(const_cast<uint8_t*>(bytes_), size_);
    if (fd_ >= 0) close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }
  // Whether [at, at + n) lies inside the file, without overflow.
  bool Holds(uint64_t at, uint64_t n) const { return at <= size_ && n <= size_ - at; }

 private:
  int fd_ = -1;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

struct Entry {
  std::string name;
  unsigned method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, unpacked = 0;
  uint64_t local = 0;  // offset of the local header
  unsigned madeBy = 0;  // the high byte of "version made by": 3 is Unix
  uint32_t attributes = 0;  // external attributes: a Unix mode in the high 16 bits
};

// The central directory's entries in archive order.
inline std::vector<Entry> ReadDirectory(const MappedFile& f) {
  const uint8_t* file = f.bytes();
  const size_t size = f.size();
  size_t end = size - 22;
  const size_t lowest = size > 65557 ? size - 65557 : 0;
  while (Get32(file + end) != 0x06054b50) {
    if (end == lowest) throw std::runtime_error("no end record");
    --end;
  }
  uint64_t count = Get16(file + end + 10);
  uint64_t at = Get32(file + end + 16);
  uint64_t directoryBytes = Get32(file + end + 12);
  if (count == 0xffff || at == 0xffffffff || directoryBytes == 0xffffffff) {
    // The Zip64 end record's locator lies right before the classic end record.
    if (end < 20 || Get32(file + end - 20) != 0x07064b50) throw std::runtime_error("no Zip64 end record locator");
    const uint64_t record = Get64(file + end - 20 + 8);
    if (!f.Holds(record, 56) || Get32(file + record) != 0x06064b50) throw std::runtime_error("bad Zip64 end record");
    count = Get64(file + record + 32);
    directoryBytes = Get64(file + record + 40);
    at = Get64(file + record + 48);
  }
  if (!f.Holds(at, directoryBytes) || count > directoryBytes / 46) throw std::runtime_error("bad central directory");

  std::vector<Entry> entries;
  entries.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    if (!f.Holds(at, 46) || Get32(file + at) != 0x02014b50) throw std::runtime_error("bad central record");
    const uint8_t* c = file + at;
    const unsigned nameBytes = Get16(c + 28), extraBytes = Get16(c + 30), commentBytes = Get16(c + 32);
    if (!f.Holds(at + 46, uint64_t{nameBytes} + extraBytes + commentBytes)) throw std::runtime_error("bad central record");
    Entry e;
    e.madeBy = c[5];
    e.method = Get16(c + 10);
    e.crc = Get32(c + 16);
    e.packed = Get32(c + 20);
    e.unpacked = Get32(c + 24);
    e.attributes = Get32(c + 38);
    e.local = Get32(c + 42);
    e.name.assign(reinterpret_cast<const char*>(c + 46), nameBytes);
    // The Zip64 extra field holds, in this order, each of these that is full in the record.
    for (const uint8_t *x = c + 46 + nameBytes, *xEnd = x + extraBytes; xEnd - x >= 4;) {
      const unsigned id = Get16(x), bytes = Get16(x + 2);
      if (static_cast<ptrdiff_t>(bytes) > xEnd - x - 4) throw std::runtime_error("bad extra field");
      if (id == 0x0001) {
        const uint8_t *v = x + 4, *vEnd = v + bytes;
        for (uint64_t* field : {&e.unpacked, &e.packed, &e.local}) {
          if (*field != 0xffffffff) continue;
          if (vEnd - v < 8) throw std::runtime_error("short Zip64 extra field");
          *field = Get64(v);
          v += 8;
        }
      }
      x += 4 + bytes;
    }
    entries.push_back(std::move(e));
    at += 46 + nameBytes + extraBytes + commentBytes;
  }
  return entries;
}

// The first byte of an entry's stored data, past its local header; its packed size fits.
inline const uint8_t* EntryData(const MappedFile& f, const Entry& e) {
  const uint8_t* file = f.bytes();
  if (!f.Holds(e.local, 30) || Get32(file + e.local) != 0x04034b50) throw std::runtime_error("bad local header");
  const uint64_t data = e.local + 30 + Get16(file + e.local + 26) + Get16(file + e.local + 28);
  if (!f.Holds(data, e.packed)) throw std::runtime_error("entry beyond the file");
  return file + data;
}

}  // namespace bench
