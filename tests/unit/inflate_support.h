// Helpers of the decoder and data-path tests: the run-time blocks, reference streams made by
// zlib and libdeflate, test data, a bit writer for hand-made streams, and decoding through
// the data path in memory mode and in file mode (a temporary package file read through
// walk.packageHandle, the output written through walk.outputHandle).
#pragma once

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "core/data_path.h"
#include "platform/fileio.h"
#include "core/inflate/inflate.h"
#include "core/crc32.h"
#include "package/startup.h"
#include "fault_loop.h"
#include "test_support.h"

namespace inflate_support {

using Bytes = std::vector<uint8_t>;

// The blocks InitPackage allocates, once for the whole test program (never freed: other tests
// may run after ours), and the scratch text of formatted messages.
inline void EnsureRuntimeBlocks() {
  if (walk.SlidingWindow == nullptr)
    walk.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  if (walk.InputBuffer == nullptr || walk.OutputBuffer == nullptr) AllocateBuffers(walk);
  static char formatText[FormatBufferBytes];  // not on the heap: StubMain may drop the pointer
  if (run.formatBuffer == nullptr) run.formatBuffer = formatText;
  Crc32BuildTable();
}

// Raw Deflate by zlib (negative windowBits).
inline Bytes ZlibDeflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                         int windowBits = 15, int memLevel = 8) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline Bytes LibdeflateDeflate(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

// Test data of three kinds: text (words from a small vocabulary, with line structure),
// binary (structured records with small integers and runs), incompressible (random bytes).
enum class Kind { Text, Binary, Random };

inline Bytes MakeData(Kind kind, size_t size, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  static const char* words[] = {"the", "archive", "stub", "window", "decoder", "block",
                                "length", "distance", "of", "and", "a", "setup",
                                "extract", "Huffman", "table", "\n", ", ", ". "};
  while (out.size() < size) {
    switch (kind) {
      case Kind::Text: {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(' ');
        break;
      }
      case Kind::Binary: {
        uint32_t r = rng();
        out.push_back(static_cast<uint8_t>(r & 0x0F));
        out.push_back(static_cast<uint8_t>(out.size() >> 8));
        if ((r >> 8) % 16 == 0) out.insert(out.end(), (r >> 12) % 40, static_cast<uint8_t>(r >> 20));
        out.push_back(static_cast<uint8_t>((r >> 24) & 0x81));
        break;
      }
      case Kind::Random:
        out.push_back(static_cast<uint8_t>(rng()));
        break;
    }
  }
  out.resize(size);
  return out;
}

// LSB-first bit writer for hand-made streams.
class BitWriter {
 public:
  BitWriter& Bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((value >> i) & 1);
    return *this;
  }
  // A Huffman code of length n, most significant bit first (RFC 1951, 3.1.1).
  BitWriter& Code(uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Bit((code >> i) & 1);
    return *this;
  }
  BitWriter& Align() {
    while (used_ != 0) Bit(0);
    return *this;
  }
  BitWriter& Byte(uint8_t b) { return Bits(b, 8); }
  Bytes Finish() {
    Bytes out = bytes_;
    if (used_ != 0) out.push_back(current_);
    return out;
  }

 private:
  void Bit(unsigned b) {
    current_ |= static_cast<uint8_t>(b << used_);
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  Bytes bytes_;
  uint8_t current_ = 0;
  unsigned used_ = 0;
};

// Fixed-code symbols (RFC 1951, 3.2.6).
inline void FixedLiteral(BitWriter& w, unsigned symbol) {
  if (symbol < 144)
    w.Code(0x30 + symbol, 8);
  else if (symbol < 256)
    w.Code(0x190 + symbol - 144, 9);
  else if (symbol < 280)
    w.Code(symbol - 256, 7);
  else
    w.Code(0xC0 + symbol - 280, 8);
}

struct MemoryResult {
  uint16_t result;
  Bytes output;  // what reached the destination, up to outputNext
};

// Decodes in memory mode into a destination of the given size (default: large enough for
// the memory mode's 16-bit sizes). The destination is surrounded by guard bytes that must
// stay untouched.
inline MemoryResult InflateInMemory(const Bytes& stream, size_t destinationBytes = 65535) {
  EnsureRuntimeBlocks();
  constexpr size_t Guard = 64;
  Bytes area(destinationBytes + 2 * Guard, 0xA5);
  Bytes source = stream;  // an exact-size copy, so that ASan sees any read beyond it
  walk.dataPath.compressedLeft = 0;
  EnterMemoryMode(walk, source.data(), static_cast<uint16_t>(source.size()), area.data() + Guard,
                  static_cast<uint16_t>(destinationBytes));
  MemoryResult r;
  r.result = InflateStream(walk);
  uint8_t* end = walk.dataPath.outputNext;
  LeaveMemoryMode(walk);
  EXPECT_GE(end, area.data() + Guard);
  EXPECT_LE(end, area.data() + Guard + destinationBytes);
  r.output.assign(area.data() + Guard, end);
  for (size_t i = 0; i < Guard; ++i) {
    EXPECT_EQ(area[i], 0xA5) << "guard before the destination, byte " << i;
    EXPECT_EQ(area[Guard + destinationBytes + i], 0xA5) << "guard behind the destination, byte " << i;
  }
  return r;
}

struct FileResult {
  int abortCode = 0;     // 0: the entry ran to its end
  long heapKept = 0;     // bytes the decode left allocated (exact under the sanitizer only)
  uint16_t result = 0;   // InflateStream's result
  Bytes output;          // the output file's contents
  uint32_t crc = 0;      // the entry's CRC-32, as ExtractEntry would take it
  uint32_t leftUnread = 0;  // compressedLeft afterwards
};

// One entry in file mode, as the archive walk runs it: the stream lies in a package file
// (behind `prefix` bytes, before `suffix` bytes that must not be read), compressedLeft is its
// size, the output goes to a new file through walk.outputHandle, and the last partial block is
// written and checked like the walk's last block. beforeDecode runs right before the decode
// (a fault loop arms its seam there).
inline FileResult InflateThroughFiles(const Bytes& stream, size_t prefix = 3, size_t suffix = 5,
                                      const std::function<void()>& beforeDecode = {}) {
  EnsureRuntimeBlocks();
  testing_support::TempDir dir;
  std::string packageFile = dir / "package.bin";
  std::string outputFile = dir / "entry.out";
  {
    std::string content(prefix, 'P');
    content.append(reinterpret_cast<const char*>(stream.data()), stream.size());
    content.append(suffix, 'S');
    testing_support::WriteFile(packageFile, content);
  }
  FileResult r;
  walk.packageHandle = FsOpen(packageFile.c_str(), OpenReadOnly);
  walk.outputHandle = FsOpen(outputFile.c_str(), OpenWriteOnly | OpenCreate | OpenTruncate, 0600);
  EXPECT_GT(walk.packageHandle, 0);
  EXPECT_GT(walk.outputHandle, 0);
  plat::lstrcpyn(walk.EntryPathAnsi, outputFile.c_str(), sizeof walk.EntryPathAnsi);
  FsSeek(walk.packageHandle, static_cast<int32_t>(prefix), 0);
  walk.dataPath.compressedLeft = static_cast<uint32_t>(stream.size());
  walk.dataPath.inputLeft = 0;
  walk.dataPath.outputFill = 0;
  walk.dataPath.outputNext = walk.OutputBuffer;
  walk.runningCrc = 0xFFFFFFFFu;
  if (beforeDecode) beforeDecode();
  r.heapKept = testing_support::HeapKeptBy([&r] {
    r.abortCode = testing_support::RunUnderAbortFrame(walk, [&r] {
      r.result = InflateStream(walk);
      if (walk.dataPath.outputFill > 0) {
        walk.runningCrc = Crc32Update(walk.runningCrc, walk.OutputBuffer, walk.dataPath.outputFill);
        CheckWrite(walk, FsWrite(walk.outputHandle, walk.OutputBuffer, walk.dataPath.outputFill));
      }
    });
  });
  r.crc = ~walk.runningCrc;
  r.leftUnread = walk.dataPath.compressedLeft;
  FsClose(walk.packageHandle);
  FsClose(walk.outputHandle);
  walk.packageHandle = walk.outputHandle = 0;
  std::string out = testing_support::ReadFile(outputFile);
  r.output.assign(out.begin(), out.end());
  return r;
}

}  // namespace inflate_support
