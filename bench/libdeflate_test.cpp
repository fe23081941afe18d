// The reference for `ovse test`: every entry of a package checked by libdeflate. Reads the
// package's central directory (package_directory.h), then for each entry its local header,
// decompresses it with libdeflate_deflate_decompress (stored entries are taken as they are)
// into a buffer of its stated size and compares libdeflate_crc32 with the stated CRC-32. One
// decompressor for the whole run, as a program that checks many entries would keep it. Exit
// status 0 when every entry is sound.
//
// usage: libdeflate_test PACKAGE
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "package_directory.h"

namespace {
int Refuse(const char* what) {
  std::fprintf(stderr, "libdeflate_test: %s\n", what);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Refuse("usage: libdeflate_test PACKAGE");
  try {
    const bench::MappedFile file(argv[1]);
    const std::vector<bench::Entry> entries = bench::ReadDirectory(file);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out;
    unsigned bad = 0;
    unsigned long long bytes = 0;
    for (const bench::Entry& e : entries) {
      const uint8_t* data = bench::EntryData(file, e);
      out.resize(e.unpacked);
      size_t got = 0;
      if (e.method == 0) {
        if (e.packed != e.unpacked) return Refuse("stored entry with two sizes");
        std::memcpy(out.data(), data, e.unpacked);
        got = e.unpacked;
      } else if (e.method == 8) {
        if (libdeflate_deflate_decompress(d, data, e.packed, out.data(), e.unpacked, &got) != LIBDEFLATE_SUCCESS)
          got = ~size_t{0};
      } else {
        return Refuse("unknown method");
      }
      if (got != e.unpacked || libdeflate_crc32(0, out.data(), e.unpacked) != e.crc) ++bad;
      bytes += e.unpacked;
    }
    libdeflate_free_decompressor(d);
    std::printf("%zu entries, %llu bytes, %u bad\n", entries.size(), bytes, bad);
    return bad == 0 ? 0 : 1;
  } catch (const std::exception& fault) {
    return Refuse(fault.what());
  }
}
