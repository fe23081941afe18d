// The resource block as the stub reads it from the package: every number checked before it
// moves the file or sizes a read, and a table that does not decode whole is refused.
#include <gtest/gtest.h>

#include "job/stub_engine.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/data_path.h"
#include "inflate_support.h"
#include "package/messages.h"
#include "package/resources.h"
#include "package/startup.h"
#include "platform/fileio.h"
#include "platform/winsys/font_format.h"
#include "resource_block.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}

constexpr uint32_t BlockAt = 1000;

// A front of `padding` bytes behind the block, the block as ovse build writes it for Linux
// at BlockAt; `end` is where the configuration block would start.
struct Front {
  Bytes bytes;
  uint32_t end;
};
Front MakeFront(size_t padding = 100) {
  Bytes block = ovse::ResourceBlockFor(ovse::StubTarget::LinuxX64);
  Bytes bytes(BlockAt, 0x90);
  bytes.insert(bytes.end(), block.begin(), block.end());
  bytes.insert(bytes.end(), padding, 0);
  return {bytes, static_cast<uint32_t>(BlockAt + block.size())};
}

// The item ReadResource finds in `front`, as bytes; empty when none.
Bytes Read(const Bytes& front, uint32_t blockOffset, uint32_t end, uint16_t kind, uint32_t decoded) {
  inflate_support::EnsureRuntimeBlocks();
  testing_support::TempDir dir;
  const std::string path = dir / "package";
  testing_support::WriteFile(path, std::string(front.begin(), front.end()));
  walk.packageHandle = FsOpen(path.c_str(), OpenReadOnly);
  EXPECT_GT(walk.packageHandle, 0);
  uint16_t bytes = 0;
  const uint8_t* item = ReadResource(walk, blockOffset, end, kind, decoded, &bytes);
  FsClose(walk.packageHandle);
  walk.packageHandle = 0;
  return item ? Bytes(item, item + bytes) : Bytes{};
}

TEST(ResourceBlock, EachItemIsFoundAndEveryDamageRefused) {
  const Bytes messages(compressedMessageTable, compressedMessageTable + compressedMessageTableBytes);
  const Front good = MakeFront();
  const size_t table = BlockAt + ResourceHeaderBytes;  // the fonts' entry, then the messages'
  EXPECT_EQ(Read(good.bytes, BlockAt, good.end, ResourceMessages, messageTableBytes), messages);
  EXPECT_EQ(Read(good.bytes, BlockAt, good.end, ResourceFonts, sizeof winsys::fontTables),
            Bytes(winsys::kPackedFontTables, winsys::kPackedFontTables + winsys::kPackedFontTablesBytes));

  struct Case {
    const char* what;
    std::function<void(Front&, uint32_t& offset)> damage;
  };
  const Case cases[] = {
      {"no block (offset 0)", [](Front&, uint32_t& offset) { offset = 0; }},
      {"bad magic", [](Front& f, uint32_t&) { f.bytes[BlockAt + 3] ^= 1; }},
      {"more items than the table holds", [](Front& f, uint32_t&) { Put16(f.bytes, BlockAt + 4, ResourceItemsMax + 1); }},
      {"the offset at the configuration block", [](Front& f, uint32_t& offset) { offset = f.end; }},
      {"the offset past the configuration block", [](Front& f, uint32_t& offset) { offset = f.end + 10; }},
      {"the table runs past the configuration block", [](Front& f, uint32_t&) { f.end = BlockAt + ResourceHeaderBytes + 10; }},
      {"the messages' item runs 1 byte past it", [](Front& f, uint32_t&) { f.end -= 1; }},
      {"an earlier item's length past the padding", [table](Front& f, uint32_t&) { Put32(f.bytes, table + 4, 0x7FFFFFF0u); }},
      {"the messages' length past the padding", [table](Front& f, uint32_t&) { Put32(f.bytes, table + ResourceItemBytes + 4, 0xFFFFFFFFu); }},
      {"an item larger than one input block", [table](Front& f, uint32_t&) {
         Put32(f.bytes, table + ResourceItemBytes + 4, DataBlockBytes + 1);
         f.bytes.resize(f.bytes.size() + DataBlockBytes);
         f.end = static_cast<uint32_t>(f.bytes.size());
       }},
      {"its decoded length not the table's", [table](Front& f, uint32_t&) { Put32(f.bytes, table + ResourceItemBytes + 8, messageTableBytes + 1); }},
      {"the kind missing", [table](Front& f, uint32_t&) { Put16(f.bytes, table + ResourceItemBytes, 7); }},
      {"the file cut inside the item", [](Front& f, uint32_t&) { f.bytes.resize(f.end - 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Front f = MakeFront();
    uint32_t offset = BlockAt;
    c.damage(f, offset);
    EXPECT_TRUE(Read(f.bytes, offset, f.end, ResourceMessages, messageTableBytes).empty());
  }
}

TEST(ResourceBlock, AMessageTableThatDoesNotDecodeWholeIsHeaderCorrupt) {
  inflate_support::EnsureRuntimeBlocks();
  char* kept = messageBuffer;
  struct Case {
    const char* what;
    Bytes stored;
  };
  Bytes cut(compressedMessageTable, compressedMessageTable + compressedMessageTableBytes / 2);
  Bytes flipped(compressedMessageTable, compressedMessageTable + compressedMessageTableBytes);
  flipped[0] |= 0x06;  // the first block's type: 3, which no stream has
  const Case cases[] = {{"a truncated stream", cut}, {"a damaged stream", flipped}, {"none", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messageBuffer = nullptr;
    testing::internal::CaptureStderr();
    int code = testing_support::RunUnderAbortFrame(walk, [&] {
      LoadMessageTable(walk, c.stored.empty() ? nullptr : c.stored.data(), static_cast<uint16_t>(c.stored.size()));
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, testing_support::MessageBoxLine(HeaderCorruptText));
    if (messageBuffer) plat::LocalFree(messageBuffer);
  }
  messageBuffer = kept;
  run.exitStatus = 0;
}

}  // namespace
