// The decoder against zlib and libdeflate: streams they make, at every level and strategy,
// window size and a range of sizes, decode through the data path (memory mode and file mode)
// to exactly the original bytes.
#include "inflate_support.h"

namespace {

using namespace inflate_support;

struct Strategy {
  const char* name;
  int value;
};
const Strategy kStrategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                {"filtered", Z_FILTERED},
                                {"huffman", Z_HUFFMAN_ONLY},
                                {"rle", Z_RLE},
                                {"fixed", Z_FIXED}};

const Kind kKinds[] = {Kind::Text, Kind::Binary, Kind::Random};
const char* KindName(Kind k) { return k == Kind::Text ? "text" : k == Kind::Binary ? "binary" : "random"; }

// Sizes around the data path's block and the window: empty, one byte, small streams, a block
// and a byte either side, a window and a byte either side (while a block is a window, the
// same sizes again), and one that fills a few windows.
const size_t kSizes[] = {0,     1, 2047, 2048, 2049, DataBlockBytes - 1, DataBlockBytes, DataBlockBytes + 1,
                         32767, 32768, 32769, 65000};

TEST(InflateDifferential, EveryZlibLevelAndStrategyInMemoryMode) {
  for (Kind kind : kKinds)
    for (size_t size : kSizes) {
      Bytes data = MakeData(kind, size, static_cast<uint32_t>(size));
      for (const Strategy& s : kStrategies)
        for (int level = 0; level <= 9; ++level) {
          if (size > 2049 && level % 3 != 0 && level != 9) continue;  // the sizes that matter most get all levels
          Bytes stream = ZlibDeflate(data, level, s.value);
          MemoryResult r = InflateInMemory(stream);
          ASSERT_EQ(r.result, 0) << KindName(kind) << " " << size << " " << s.name << " " << level;
          ASSERT_TRUE(r.output == data) << KindName(kind) << " " << size << " " << s.name << " " << level;
        }
    }
}

TEST(InflateDifferential, EveryWindowSizeInMemoryAndFileMode) {
  Bytes data = MakeData(Kind::Text, 60000, 3);
  Bytes binary = MakeData(Kind::Binary, 60000, 4);
  for (int windowBits = 9; windowBits <= 15; ++windowBits)
    for (const Bytes* d : {&data, &binary}) {
      Bytes stream = ZlibDeflate(*d, 9, Z_DEFAULT_STRATEGY, windowBits);
      MemoryResult m = InflateInMemory(stream);
      ASSERT_EQ(m.result, 0) << windowBits;
      ASSERT_TRUE(m.output == *d) << windowBits;
      FileResult f = InflateThroughFiles(stream);
      ASSERT_EQ(f.abortCode, 0);
      ASSERT_EQ(f.result, 0) << windowBits;
      ASSERT_TRUE(f.output == *d) << windowBits;
      EXPECT_EQ(f.crc, crc32(0, d->data(), static_cast<uInt>(d->size())));
      EXPECT_EQ(f.leftUnread, 0u);
    }
}

TEST(InflateDifferential, FileModeSizesKindsAndStrategies) {
  const size_t sizes[] = {0,     1,     2047,  2048,  2049, DataBlockBytes - 1, DataBlockBytes, DataBlockBytes + 1,
                          32767, 32768, 32769, 70000};
  for (Kind kind : kKinds)
    for (size_t size : sizes) {
      Bytes data = MakeData(kind, size, static_cast<uint32_t>(size) + 11);
      for (const Strategy& s : kStrategies)
        for (int level : {0, 1, 6, 9}) {
          Bytes stream = ZlibDeflate(data, level, s.value);
          FileResult f = InflateThroughFiles(stream);
          ASSERT_EQ(f.abortCode, 0);
          ASSERT_EQ(f.result, 0) << KindName(kind) << " " << size << " " << s.name << " " << level;
          ASSERT_TRUE(f.output == data) << KindName(kind) << " " << size << " " << s.name << " " << level;
          ASSERT_EQ(f.crc, crc32(0, data.data(), static_cast<uInt>(data.size())));
        }
    }
}

TEST(InflateDifferential, SeveralMegabytesThroughFiles) {
  Bytes data = MakeData(Kind::Text, 3u << 20, 5);
  Bytes tail = MakeData(Kind::Random, 1u << 20, 6);
  data.insert(data.end(), tail.begin(), tail.end());
  for (int level : {1, 6, 9}) {
    FileResult f = InflateThroughFiles(ZlibDeflate(data, level));
    ASSERT_EQ(f.result, 0) << level;
    ASSERT_TRUE(f.output == data) << level;
  }
}

TEST(InflateDifferential, LibdeflateHighestLevels) {
  for (Kind kind : kKinds) {
    Bytes small = MakeData(kind, 50000, 8);
    Bytes large = MakeData(kind, 400000, 9);
    for (int level = 10; level <= 12; ++level) {
      MemoryResult m = InflateInMemory(LibdeflateDeflate(small, level));
      ASSERT_EQ(m.result, 0) << KindName(kind) << " " << level;
      ASSERT_TRUE(m.output == small) << KindName(kind) << " " << level;
      FileResult f = InflateThroughFiles(LibdeflateDeflate(large, level));
      ASSERT_EQ(f.result, 0) << KindName(kind) << " " << level;
      ASSERT_TRUE(f.output == large) << KindName(kind) << " " << level;
    }
  }
}

}  // namespace
