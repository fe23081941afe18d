// The reference for `ovse test`: every entry of a package checked by libdeflate. Reads the
// package's central directory (the classic end record, found in the last 65,557 bytes), then
// for each entry its local header, decompresses it with libdeflate_deflate_decompress (stored
// entries are taken as they are) into a buffer of its stated size and compares
// libdeflate_crc32 with the stated CRC-32. One decompressor for the whole run, as a program
// that checks many entries would keep it. Exit status 0 when every entry is sound.
//
// usage: libdeflate_test PACKAGE
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int Refuse(const char* what) {
  std::fprintf(stderr, "libdeflate_test: %s\n", what);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Refuse("usage: libdeflate_test PACKAGE");
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 22) return Refuse("cannot read the package");
  const size_t size = static_cast<size_t>(st.st_size);
  auto* file = static_cast<const uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (file == MAP_FAILED) return Refuse("cannot map the package");

  size_t end = size - 22;
  const size_t lowest = size > 65557 ? size - 65557 : 0;
  while (Get32(file + end) != 0x06054b50) {
    if (end == lowest) return Refuse("no end record");
    --end;
  }
  const unsigned entries = Get16(file + end + 10);
  size_t at = Get32(file + end + 16);

  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out;
  unsigned bad = 0;
  unsigned long long bytes = 0;
  for (unsigned i = 0; i < entries; ++i) {
    if (at + 46 > size || Get32(file + at) != 0x02014b50) return Refuse("bad central record");
    const uint8_t* c = file + at;
    const unsigned method = Get16(c + 10);
    const uint32_t crc = Get32(c + 16), packed = Get32(c + 20), unpacked = Get32(c + 24);
    const size_t local = Get32(c + 42);
    at += 46 + Get16(c + 28) + Get16(c + 30) + Get16(c + 32);
    if (local + 30 > size || Get32(file + local) != 0x04034b50) return Refuse("bad local header");
    const size_t data = local + 30 + Get16(file + local + 26) + Get16(file + local + 28);
    if (data + packed > size) return Refuse("entry beyond the file");
    out.resize(unpacked);
    size_t got = 0;
    if (method == 0) {
      if (packed != unpacked) return Refuse("stored entry with two sizes");
      std::memcpy(out.data(), file + data, unpacked);
      got = unpacked;
    } else if (method == 8) {
      if (libdeflate_deflate_decompress(d, file + data, packed, out.data(), unpacked, &got) != LIBDEFLATE_SUCCESS)
        got = ~size_t{0};
    } else {
      return Refuse("unknown method");
    }
    if (got != unpacked || libdeflate_crc32(0, out.data(), unpacked) != crc) ++bad;
    bytes += unpacked;
  }
  libdeflate_free_decompressor(d);
  std::printf("%u entries, %llu bytes, %u bad\n", entries, bytes, bad);
  return bad == 0 ? 0 : 1;
}
