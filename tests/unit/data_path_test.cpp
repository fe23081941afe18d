// The data path: input blocks bounded by the compressed size, full output blocks with their
// fixed order (progress, CRC, write, write check with its poll), the progress it tells, the
// read and write failures, and memory mode.
#include <signal.h>
#include <sys/resource.h>

#include "heap_probe.h"
#include "inflate_support.h"
#include "package/messages.h"
#include "package/sfx_header.h"
#include "core/events.h"

namespace {

using namespace inflate_support;

// Watches the progress the data path tells and answers its polls.
struct DialogWatch {
  static inline std::vector<uint32_t> progress;  // bytesDone of each call, in order
  static inline unsigned polls = 0;
  static inline unsigned cancelAtPoll = 0;  // 0: never
  static inline std::vector<int32_t> packageAtPoll;  // the package's position at each poll
  const JobEvents* saved = walk.events;
  JobEvents events = *walk.events;  // the dialog's, but for the two calls watched here

  DialogWatch() {
    progress.clear();
    progress.reserve(64);  // allocated now, not while a test measures the heap
    packageAtPoll.clear();
    packageAtPoll.reserve(64);
    polls = cancelAtPoll = 0;
    walk.events = &events;
    events.pollForCancel = [] {
      if (packageAtPoll.size() < packageAtPoll.capacity()) packageAtPoll.push_back(FsSeek(walk.packageHandle, 0, 1));
      return static_cast<uint16_t>(++polls == cancelAtPoll);
    };
    events.progress = [](RunBytes done) { progress.push_back(static_cast<uint32_t>(done)); };
    run.dialogWindow = 0x77;
    EnsureRuntimeBlocks();
  }
  ~DialogWatch() {
    walk.events = saved;
    run.dialogWindow = 0;
    walk.dataPath.bytesDone = walk.dataPath.progressMark = 0;
    run.exitStatus = 0;
  }
};

// An entry's files: the package (prefix, data, suffix) opened as walk.packageHandle at the data,
// and a new output file as walk.outputHandle, with the data path reset as for a new entry.
struct EntryFiles {
  testing_support::TempDir dir;
  std::string package = dir / "package.bin";
  std::string output = dir / "an output file with a long name.dat";
  EntryFiles(const Bytes& data, size_t prefix = 7, size_t suffix = 9) {
    std::string content(prefix, 'P');
    content.append(data.begin(), data.end());
    content.append(suffix, 'S');
    testing_support::WriteFile(package, content);
    walk.packageHandle = FsOpen(package.c_str(), OpenReadOnly);
    walk.outputHandle = FsOpen(output.c_str(), OpenWriteOnly | OpenCreate | OpenTruncate);
    EXPECT_GT(walk.packageHandle, 0);
    EXPECT_GT(walk.outputHandle, 0);
    FsSeek(walk.packageHandle, static_cast<int32_t>(prefix), 0);
    plat::lstrcpyn(walk.EntryPathAnsi, output.c_str(), sizeof walk.EntryPathAnsi);
    plat::lstrcpyn(run.packagePath, package.c_str(), sizeof run.packagePath);
    walk.dataPath.compressedLeft = static_cast<uint32_t>(data.size());
    walk.dataPath.inputLeft = 0;
    walk.dataPath.outputFill = 0;
    walk.dataPath.outputNext = walk.OutputBuffer;
    walk.runningCrc = 0xFFFFFFFFu;
  }
  ~EntryFiles() {
    FsClose(walk.packageHandle);
    FsClose(walk.outputHandle);
    walk.packageHandle = walk.outputHandle = 0;
  }
  int32_t PackagePosition() const { return FsSeek(walk.packageHandle, 0, 1); }
  Bytes Output() const {
    std::string s = testing_support::ReadFile(output);
    return Bytes(s.begin(), s.end());
  }
};

// The stored copy and the last block, as the archive walk runs them.
void CopyStoredEntry() {
  CopyStoredData(walk);
  if (walk.dataPath.outputFill > 0) WriteOutputBlock(walk);
}

uint32_t ZlibCrc(const Bytes& data, size_t n) { return crc32(0, data.data(), static_cast<uInt>(n)); }

constexpr size_t B = DataBlockBytes;
// Two full blocks and a short one.
constexpr size_t TwoBlocksAndSome = 2 * B + 904;
static_assert(WindowBytes % DataBlockBytes == 0, "a full window leaves in full blocks");

TEST(DataPath, InputComesInBlocksOfTheCompressedSize) {
  DialogWatch watch;
  Bytes data = MakeData(Kind::Random, TwoBlocksAndSome, 61);
  EntryFiles files(data, 7, 9);
  uint16_t cell = 0x1234;
  // The first byte of a block counts as handed out already.
  EXPECT_EQ(RefillInput(walk), B);
  EXPECT_EQ(walk.dataPath.inputLeft, B - 1);
  EXPECT_EQ(walk.dataPath.inputNext, walk.InputBuffer);
  EXPECT_EQ(walk.dataPath.compressedLeft, TwoBlocksAndSome - B);
  EXPECT_EQ(std::memcmp(walk.InputBuffer, data.data(), B), 0);
  EXPECT_EQ(files.PackagePosition(), static_cast<int32_t>(7 + B));
  EXPECT_EQ(RefillInput(walk), B);
  EXPECT_EQ(RefillInput(walk), 904);
  EXPECT_EQ(std::memcmp(walk.InputBuffer, data.data() + 2 * B, 904), 0);
  EXPECT_EQ(walk.dataPath.compressedLeft, 0u);
  EXPECT_EQ(RefillInput(walk), 0);
  EXPECT_EQ(walk.dataPath.inputLeft, 0);
  EXPECT_EQ(NextInputByte(walk, cell), 0);
  EXPECT_EQ(cell, 0x1234);
  EXPECT_EQ(files.PackagePosition(), static_cast<int32_t>(7 + TwoBlocksAndSome));  // the suffix is never read
}

TEST(DataPath, NextInputByteHandsOutExactlyTheEntrysBytes) {
  DialogWatch watch;
  for (size_t size : {size_t{0}, size_t{1}, B - 1, B, B + 1, TwoBlocksAndSome}) {
    Bytes data = MakeData(Kind::Random, size, 62);
    EntryFiles files(data);
    Bytes got;
    uint16_t cell = 0xBEEF;
    while (NextInputByte(walk, cell) == 8) {
      ASSERT_LT(cell, 256);
      got.push_back(static_cast<uint8_t>(cell));
    }
    EXPECT_TRUE(got == data) << size;
    EXPECT_EQ(cell, size ? data.back() : 0xBEEF) << "the cell keeps the last byte";
    EXPECT_EQ(NextInputByte(walk, cell), 0);
    EXPECT_EQ(files.PackagePosition(), static_cast<int32_t>(7 + size)) << size;
  }
}

// Every block is counted in whole units of 2,048 bytes, checksummed, written and polled, the
// last partial block of the entry too: 2,048 bytes count 2,048, 2,049 and 4,095 count 2,048,
// 5,000 count 4,096, less than a unit counts nothing. The copy reads the package no further ahead than a copy
// byte by byte: at each poll, exactly the bytes written so far have been read.
TEST(DataPath, StoredOutputBlocksAndWhatBytesDoneCounts) {
  struct Case {
    size_t size;
    uint32_t counted;
    unsigned polls;
  };
  const Case cases[] = {{0, 0, 0},          {1, 0, 1},          {2047, 0, 1},
                        {2048, 2048, 1},    {2049, 2048, 1},    {4095, 2048, 1},
                        {5000, 4096, 1},    {B - 1, B - 2048, 1}, {B, B, 1},
                        {B + 1, B, 2},      {B + 2048, B + 2048, 2}, {2 * B, 2 * B, 2},
                        {4 * B + 1808, 4 * B, 5}, {4 * B + 5000, 4 * B + 4096, 5}};
  for (const Case& c : cases) {
    DialogWatch watch;
    Bytes data = MakeData(Kind::Text, c.size, 63);
    EntryFiles files(data);
    walk.dataPath.bytesDone = walk.dataPath.progressMark = 0;
    int code = testing_support::RunUnderAbortFrame(walk, CopyStoredEntry);
    EXPECT_EQ(code, 0) << c.size;
    EXPECT_EQ(walk.dataPath.bytesDone, c.counted) << c.size;
    EXPECT_EQ(DialogWatch::polls, c.polls) << c.size;
    EXPECT_EQ(~walk.runningCrc, ZlibCrc(data, data.size())) << c.size;
    EXPECT_TRUE(files.Output() == data) << c.size;
    std::vector<int32_t> expected;
    for (unsigned poll = 1; poll <= c.polls; ++poll)
      expected.push_back(static_cast<int32_t>(7 + std::min(poll * B, c.size)));
    EXPECT_EQ(DialogWatch::packageAtPoll, expected) << c.size;
  }
}

// The window leaves in full windows of 32,768 bytes and once more at the end of the stream;
// each leaves in full blocks and, at the end, one short block: a stream of exactly one window
// hands on 32,768 bytes in full blocks and then nothing.
TEST(DataPath, DecodedOutputLeavesTheWindowInFullBlocksAroundTheWindowBoundary) {
  struct Case {
    size_t size;
    uint32_t counted;    // full blocks, through FlushOutput
    uint16_t lastBlock;  // left in walk.OutputBuffer for the last block
  };
  const Case cases[] = {{WindowBytes - 1, WindowBytes - B, B - 1},
                        {WindowBytes, WindowBytes, 0},
                        {WindowBytes + 1, WindowBytes, 1},
                        {2 * WindowBytes, 2 * WindowBytes, 0},
                        {0, 0, 0}};
  for (const Case& c : cases) {
    DialogWatch watch;
    Bytes data = MakeData(Kind::Text, c.size, 69);
    EntryFiles files(ZlibDeflate(data, 6));
    walk.dataPath.bytesDone = walk.dataPath.progressMark = 0;
    uint16_t result = 99;
    int code = testing_support::RunUnderAbortFrame(walk, [&] { result = InflateStream(walk); });
    EXPECT_EQ(code, 0) << c.size;
    EXPECT_EQ(result, 0) << c.size;
    EXPECT_EQ(walk.dataPath.bytesDone, c.counted) << c.size;
    EXPECT_EQ(walk.dataPath.outputFill, c.lastBlock) << c.size;
    EXPECT_EQ(DialogWatch::polls, c.counted / DataBlockBytes) << c.size;
  }
}

TEST(DataPath, ProgressIsToldEvery65536Bytes) {
  struct Case {
    const char* name;
    uint32_t startDone;  // bytesDone before the first of `blocks` full blocks
    unsigned blocks;
    std::vector<uint32_t> told;  // bytesDone of each progress call, in order
  };
  const Case cases[] = {
      {"first one at 65,536", MeterUpdateStep - B, 1, {65536}},
      {"none before it", MeterUpdateStep - 2 * B, 1, {}},
      {"next one 65,536 later", MeterUpdateStep - B, 1 + MeterUpdateStep / B, {65536, 131072}},
      {"counted from the last one told", 100000000 - B, 1, {100000000}},
  };
  for (const Case& c : cases) {
    DialogWatch watch;
    EntryFiles files({});
    walk.dataPath.bytesDone = c.startDone;
    walk.dataPath.progressMark = 0;
    int code = testing_support::RunUnderAbortFrame(walk, [&] {
      for (unsigned b = 0; b < c.blocks; ++b) {
        std::memset(walk.OutputBuffer, 'm', DataBlockBytes);
        walk.dataPath.outputFill = DataBlockBytes;
        FlushOutput(walk);
      }
    });
    ASSERT_EQ(code, 0) << c.name;
    EXPECT_EQ(DialogWatch::progress, c.told) << c.name;
    EXPECT_EQ(walk.dataPath.bytesDone, c.startDone + c.blocks * DataBlockBytes) << c.name;
    // Every case's last block is the one that told, if any did.
    EXPECT_EQ(walk.dataPath.progressMark, c.told.empty() ? 0u : walk.dataPath.bytesDone) << c.name;
  }
}

// Entries shorter than a block tell the progress too: 16 entries of 5,000 bytes count 4,096
// each and reach the first 65,536 with the last block of the sixteenth; each entry is polled
// once.
TEST(DataPath, ProgressIsToldFromTheLastBlocksOfShortEntries) {
  DialogWatch watch;
  walk.dataPath.bytesDone = walk.dataPath.progressMark = 0;
  Bytes data = MakeData(Kind::Text, 5000, 70);
  for (int entry = 1; entry <= 20; ++entry) {
    EntryFiles files(data);
    ASSERT_EQ(testing_support::RunUnderAbortFrame(walk, [] {
                  CopyStoredEntry();
              }),
              0);
    EXPECT_TRUE(files.Output() == data);
    EXPECT_EQ(DialogWatch::progress, entry < 16 ? std::vector<uint32_t>{} : std::vector<uint32_t>{65536}) << entry;
  }
  EXPECT_EQ(walk.dataPath.bytesDone, 20u * 4096);
  EXPECT_EQ(DialogWatch::polls, 20u);
}

TEST(DataPath, ShortReadShowsTheReadError) {
  DialogWatch watch;
  Bytes data = MakeData(Kind::Random, 3000, 64);
  EntryFiles files(data, 7, 0);
  walk.dataPath.compressedLeft = 5000;  // the package ends inside the entry's data
  testing::internal::CaptureStderr();
  int code = testing_support::RunUnderAbortFrame(walk, CopyStoredEntry);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, testing_support::MessageBoxLine("Error reading " + files.package +
                                                ".  Possible cause: bad disk or file transfer error."));
  EXPECT_EQ(run.exitStatus, 1);
}

// A file-size limit stands in for a full disk: the third block is cut short, 904 bytes into
// it. The block that fails was counted and checksummed before its write, in that order.
TEST(DataPath, FullDiskInTheMiddleOfABlockShowsMessage36WithTheTargetPath) {
  DialogWatch watch;
  Bytes data = MakeData(Kind::Text, 4 * B + 1808, 65);
  EntryFiles files(data);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = TwoBlocksAndSome;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  testing::internal::CaptureStderr();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int code = testing_support::RunUnderAbortFrame(walk, CopyStoredEntry);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::string err = testing::internal::GetCapturedStderr();
  signal(SIGXFSZ, previous);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, testing_support::MessageBoxLine("Error writing to " + files.output + ".  Possible cause: disk full."));
  EXPECT_EQ(walk.dataPath.bytesDone, 3 * B);
  EXPECT_EQ(~walk.runningCrc, ZlibCrc(data, 3 * B));
  EXPECT_EQ(DialogWatch::polls, 2u) << "the failed block is not polled";
  EXPECT_EQ(files.Output().size(), TwoBlocksAndSome);
}

TEST(DataPath, CheckWriteRefusesFailedAndShortWrites) {
  struct Case {
    int result;
    uint16_t fill;
    bool fails;
  };
  const Case cases[] = {{-1, B, true},     {B - 1, B, true}, {0, 1, true},
                        {B, B, false},     {1, 1, false},    {0, 0, false}};
  for (const Case& c : cases) {
    DialogWatch watch;
    plat::lstrcpy(walk.EntryPathAnsi, "/tmp/target/file.txt");
    walk.dataPath.outputFill = c.fill;
    testing::internal::CaptureStderr();
    int code = testing_support::RunUnderAbortFrame(walk, [&] { CheckWrite(walk, c.result); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.fails ? 2 : 0) << c.result;
    EXPECT_EQ(DialogWatch::polls, c.fails ? 0u : 1u) << c.result;
    EXPECT_EQ(err, c.fails ? testing_support::MessageBoxLine("Error writing to /tmp/target/file.txt.  Possible cause: disk full.")
                           : "")
        << c.result;
  }
}

// "Yes" to the abort question unwinds with code 2 without a message box; during a dynamic
// block the unwind releases the block's tables on its way.
TEST(DataPath, CancelAtAPollUnwindsAndReleasesTheBlocksTables) {
  Bytes data = MakeData(Kind::Text, 48 * B + 1000, 66);
  Bytes stream = ZlibDeflate(data, 9);
  for (unsigned cancelAt : {1u, 2u, 17u, 40u}) {
    DialogWatch watch;
    DialogWatch::cancelAtPoll = cancelAt;
    EntryFiles files(stream);
    testing::internal::CaptureStderr();
    size_t before = heap_probe::BytesInUse();
    int code = testing_support::RunUnderAbortFrame(walk, [] { InflateStream(walk); });
    size_t after = heap_probe::BytesInUse();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2) << cancelAt;
    EXPECT_EQ(err, "") << cancelAt;
    EXPECT_EQ(DialogWatch::polls, cancelAt);
    EXPECT_EQ(files.Output().size(), cancelAt * B) << "the cancelled block was written";
    if (heap_probe::Exact()) {
      EXPECT_EQ(after, before) << cancelAt;
    }
  }
}

// Memory mode: the output arrives in the destination without gaps, and nothing is counted,
// checksummed, written, read from a file or polled.
TEST(DataPath, MemoryModeTouchesNoFileAndCountsNothing) {
  DialogWatch watch;
  Bytes data = MakeData(Kind::Binary, 50000, 67);
  Bytes stream = ZlibDeflate(data, 6);
  EntryFiles files(MakeData(Kind::Random, 100, 68));
  int32_t packageAt = files.PackagePosition();
  uint32_t left = walk.dataPath.compressedLeft;
  walk.dataPath.compressedLeft = 0;  // memory mode runs before the first entry is read
  walk.dataPath.bytesDone = 12345;
  walk.dataPath.progressMark = 0;
  walk.runningCrc = 0x5A5A5A5Au;
  Bytes destination(50000);
  EnterMemoryMode(walk, stream.data(), static_cast<uint16_t>(stream.size()), destination.data(), 50000);
  EXPECT_EQ(InflateStream(walk), 0);
  EXPECT_EQ(walk.dataPath.outputNext, destination.data() + 50000);
  LeaveMemoryMode(walk);
  EXPECT_TRUE(destination == data);
  EXPECT_EQ(walk.dataPath.bytesDone, 12345u);
  EXPECT_EQ(walk.runningCrc, 0x5A5A5A5Au);
  EXPECT_EQ(DialogWatch::polls, 0u);
  EXPECT_TRUE(DialogWatch::progress.empty());
  EXPECT_EQ(files.PackagePosition(), packageAt);
  EXPECT_TRUE(files.Output().empty());
  walk.dataPath.compressedLeft = left;
}

}  // namespace
