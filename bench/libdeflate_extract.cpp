// The whole job's "limit": a package's entries extracted into a folder on N threads by
// libdeflate, the fastest this machine does the stub's work. The central directory is read
// once (package_directory.h) and the folders the files need are made before the workers
// start (folder entries make none, as in the job); each worker has its own decompressor,
// takes the next entry in archive order, decompresses it whole from the mapped file into its
// own buffer (stored entries are written from the map), checks libdeflate_crc32 against the
// stated CRC-32 and writes the file with open/write/close (the Unix mode of the central
// record where it has one, else 0644). No file times are set. Memory: per worker its
// decompressor and a buffer of the largest entry, besides the mapped package.
//
// usage: libdeflate_extract PACKAGE FOLDER [THREADS]
//   FOLDER is made when missing; THREADS defaults to the processors this process may use,
//   at most 16. Exit status 0 when every entry is written and sound, 1 when an entry is not
//   (the first such entry in archive order is named), 2 when the package cannot be read or
//   names a path outside FOLDER.
#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "package_directory.h"

namespace {

constexpr unsigned MaxThreads = 16;

unsigned UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n > static_cast<int>(MaxThreads) ? MaxThreads : static_cast<unsigned>(n);
}

// A name that stays inside the folder: relative, no empty, "." or ".." part, no backslash.
bool SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != name.npos || name.find('\0') != name.npos)
    return false;
  if (name.back() == '/') name.remove_suffix(1);
  for (size_t at = 0; at <= name.size();) {
    size_t slash = name.find('/', at);
    if (slash == name.npos) slash = name.size();
    const std::string_view part = name.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

bool IsFolder(const bench::Entry& e) { return !e.name.empty() && e.name.back() == '/'; }

mode_t ModeOf(const bench::Entry& e) {
  const mode_t mode = (e.attributes >> 16) & 0777;
  return e.madeBy == 3 && mode != 0 ? mode : 0644;
}

// The first fault in archive order: a worker that finds one stops the others from taking
// later entries, and a fault of an earlier entry replaces a later one.
class FirstFault {
 public:
  void Note(size_t index, std::string what) {
    std::lock_guard lock(mutex_);
    if (index < index_) index_ = index, what_ = std::move(what);
    stop_.store(true, std::memory_order_relaxed);
  }
  bool Stopped() const { return stop_.load(std::memory_order_relaxed); }
  const std::string& What() const { return what_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  size_t index_ = SIZE_MAX;
  std::string what_;
};

bool WriteAll(int fd, const uint8_t* p, uint64_t n) {
  while (n > 0) {
    const ssize_t wrote = write(fd, p, n < (1u << 30) ? n : (1u << 30));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    p += wrote;
    n -= static_cast<uint64_t>(wrote);
  }
  return true;
}

void Work(const bench::MappedFile& file, const std::vector<bench::Entry>& entries, int root,
          std::atomic<size_t>& next, FirstFault& fault) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return fault.Note(0, "no memory for a decompressor");
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t capacity = 0;
  for (size_t i; !fault.Stopped() && (i = next.fetch_add(1, std::memory_order_relaxed)) < entries.size();) {
    const bench::Entry& e = entries[i];
    if (IsFolder(e)) continue;
    try {
      const uint8_t* data = bench::EntryData(file, e);
      const uint8_t* out = data;
      if (e.method == 8) {
        if (e.unpacked >= capacity) {
          capacity = e.unpacked + 1;  // never empty: libdeflate is handed a real buffer
          buffer.reset(new uint8_t[capacity]);
        }
        size_t got = 0;
        if (libdeflate_deflate_decompress(d, data, e.packed, buffer.get(), e.unpacked, &got) != LIBDEFLATE_SUCCESS ||
            got != e.unpacked)
          throw std::runtime_error("damaged data");
        out = buffer.get();
      } else if (e.method != 0 || e.packed != e.unpacked) {
        throw std::runtime_error("unknown method");
      }
      if (libdeflate_crc32(0, out, e.unpacked) != e.crc) throw std::runtime_error("CRC-32 differs");
      const int fd = openat(root, e.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ModeOf(e));
      if (fd < 0) throw std::runtime_error(std::strerror(errno));
      const bool wrote = WriteAll(fd, out, e.unpacked);
      const int error = errno;
      if (close(fd) != 0 || !wrote) throw std::runtime_error(std::strerror(wrote ? errno : error));
    } catch (const std::exception& what) {
      fault.Note(i, e.name + ": " + what.what());
    }
  }
  libdeflate_free_decompressor(d);
}

int Refuse(const std::string& what) {
  std::fprintf(stderr, "libdeflate_extract: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Refuse("usage: libdeflate_extract PACKAGE FOLDER [THREADS]");
  unsigned threads = UsableProcessors();
  if (argc == 4) {
    char* end;
    const unsigned long n = std::strtoul(argv[3], &end, 10);
    if (*end || n < 1 || n > 256) return Refuse("THREADS is a number from 1 to 256");
    threads = static_cast<unsigned>(n);
  }
  try {
    const bench::MappedFile file(argv[1]);
    const std::vector<bench::Entry> entries = bench::ReadDirectory(file);
    for (const bench::Entry& e : entries)
      if (!SafeName(e.name)) return Refuse("a name outside the folder: " + e.name);

    if (mkdir(argv[2], 0755) != 0 && errno != EEXIST) return Refuse(std::string(argv[2]) + ": " + std::strerror(errno));
    const int root = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return Refuse(std::string(argv[2]) + ": " + std::strerror(errno));
    // Every folder a file needs, once, parents first, so that no worker waits for another's
    // folder. Folder entries make nothing of their own, as in the job.
    std::unordered_set<std::string_view> made;
    for (const bench::Entry& e : entries) {
      if (IsFolder(e)) continue;
      const std::string_view name = e.name;
      for (size_t slash = name.find('/'); slash != name.npos; slash = name.find('/', slash + 1)) {
        const std::string_view folder = name.substr(0, slash);
        if (!made.insert(folder).second) continue;
        if (mkdirat(root, std::string(folder).c_str(), 0755) != 0 && errno != EEXIST)
          return Refuse(std::string(folder) + ": " + std::strerror(errno));
      }
    }

    std::atomic<size_t> next{0};
    FirstFault fault;
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(Work, std::cref(file), std::cref(entries), root,
                                                                std::ref(next), std::ref(fault));
    Work(file, entries, root, next, fault);
    for (std::thread& w : workers) w.join();
    close(root);
    if (fault.Stopped()) {
      std::fprintf(stderr, "libdeflate_extract: %s\n", fault.What().c_str());
      return 1;
    }
    uint64_t bytes = 0;
    for (const bench::Entry& e : entries) bytes += e.unpacked;
    std::printf("%zu entries, %llu bytes, %u threads\n", entries.size(), static_cast<unsigned long long>(bytes), threads);
    return 0;
  } catch (const std::exception& fault) {
    return Refuse(fault.what());
  }
}
