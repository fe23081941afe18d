// Every allocation and every file call of the archive walk, the decoder and the start-up's
// loads failing once in turn: each pass ends in the message of its failure, leaves nothing
// allocated and nothing on disk beyond what was written before the fault, and the next clean
// run works. The counts of faults fired are printed, so that a reader sees each loop reached
// every call.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/stub_main.h"
#include "fault_loop.h"
#include "ico_writer.h"
#include "inflate_support.h"
#include "package/configuration.h"
#include "package/messages.h"
#include "package/sfx_header.h"
#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "job/job.h"
#include "walk_harness.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using inflate_support::Bytes;
using testing_support::AllocationFaults;
using testing_support::ExtractionHarness;
using testing_support::FaultPass;
using testing_support::FaultSeam;
using testing_support::FileFaults;
using testing_support::HeapKeptBy;
using testing_support::MessageBoxLine;
using testing_support::UntilNoFaultFires;


// A message of the table with its one %s filled in.
std::string Message(unsigned slot, const std::string& name = "") {
  char text[1024];
  plat::wsprintf(text, sizeof text, MessageText(slot), name.c_str());
  return text;
}

bool IsPrefixOf(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0;
}

void ExpectNothingKept(long heapKept) {
  if (heap_probe::Exact()) {
    EXPECT_EQ(heapKept, 0) << "bytes left allocated";
  }
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- The archive walk --------------------------------------------------------------------

// A stored entry of two blocks and a deflated one (dynamic blocks, several input and output
// blocks) in a folder of its own.
struct SmallPackage {
  std::map<std::string, std::string> entries = {
      {"stored.txt", std::string(3000, 's')},
      {"sub/deflated.txt", Text(inflate_support::MakeData(inflate_support::Kind::Text, 30000, 91))},
  };
  std::string archive = testing_support::ZipBuilder::Archive({
      {.name = "stored.txt", .content = entries["stored.txt"]},
      {.name = "sub/deflated.txt", .content = entries["sub/deflated.txt"], .method = 8},
  });
};

// Every file under root by its relative path, with its contents.
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[fs::relative(e.path(), root).string()] = testing_support::ReadFile(e.path().string());
  return out;
}

// The messages a failure of `call` may end the walk in (an allocation: 0).
std::set<std::string> WalkFailureMessages(const ExtractionHarness& h, const SmallPackage& p,
                                          unsigned call) {
  std::set<std::string> out;
  if (call == 0) return {MessageBoxLine(NotEnoughMemoryText)};
  if (call == FileCallRead) return {MessageBoxLine(Message(MsgReadError, h.archivePath()))};
  for (const auto& [name, data] : p.entries) {
    std::string path = h / name;
    out.insert(MessageBoxLine(Message(MsgCannotCreateFile, path)));  // FsOpen, and its truncation's calls
    if (call == FileCallWrite) out.insert(MessageBoxLine(Message(MsgWriteError, path)));
  }
  if (call == FileCallOpen || call == FileCallWrite) return out;
  out.insert(MessageBoxLine(Message(MsgIoError)));        // the seek onto the archive
  out.insert(MessageBoxLine(Message(MsgInvalidHeader)));  // a skip
  return out;
}

unsigned WalkFaultLoop(const FaultSeam& seam) {
  SmallPackage p;
  ExtractionHarness h;
  // A first clean run, so that what the C library sets up once per process (the time zone, at
  // the first file time) is not counted as kept by the first pass.
  EXPECT_EQ(h.Extract(p.archive).code, 0);
  h.ClearTarget();
  return UntilNoFaultFires(
      seam,
      [&](const std::function<void()>& arm) {
        h.beforeWalk = arm;
        return h.Extract(p.archive);
      },
      [&](const FaultPass& pass, const testing_support::WalkOutcome& o) {
        h.beforeWalk = nullptr;
        ExpectNothingKept(o.heapKept);
        EXPECT_EQ(walk.outputHandle, 0);
        if (!pass.fired) {
          EXPECT_EQ(o.code, 0);
          EXPECT_EQ(o.messages, "");
          EXPECT_EQ(FilesUnder(h.target()), p.entries);
          h.ClearTarget();
          return;
        }
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(WalkFailureMessages(h, p, pass.call).count(o.messages), 1u)
            << o.messages << "call " << pass.call;
        // Only what was written before the fault: entries, each a beginning of its data.
        for (const auto& [name, data] : FilesUnder(h.target())) {
          ASSERT_EQ(p.entries.count(name), 1u) << name;
          EXPECT_TRUE(IsPrefixOf(data, p.entries.at(name))) << name;
        }
        // The abort path's deletion leaves nothing.
        DeleteAbortedExtraction();
        EXPECT_FALSE(fs::exists(h.target()));
        // The next run, without a fault, works.
        mkdir(h.target().c_str(), 0777);
        testing_support::WalkOutcome clean = h.Extract(p.archive);
        EXPECT_EQ(clean.code, 0);
        EXPECT_EQ(clean.messages, "");
        EXPECT_EQ(FilesUnder(h.target()), p.entries);
        h.ClearTarget();
      });
}

TEST(FaultLoop, EveryAllocationOfTheWalkFailingOnce) {
  unsigned fired = WalkFaultLoop(AllocationFaults());
  EXPECT_GE(fired, 2u) << "a dynamic block's two tables at least";
  RecordProperty("faults", fired);
  std::printf("walk: %u allocation faults fired\n", fired);
}

TEST(FaultLoop, EveryFileCallOfTheWalkFailingOnce) {
  for (uint16_t error : {FileErrorAccess, FileErrorNoSpace}) {
    unsigned fired = WalkFaultLoop(FileFaults(error));
    EXPECT_GE(fired, 12u) << "opens, reads, writes and seeks of two entries";
    std::printf("walk: %u file-call faults fired (error %u)\n", fired, error);
  }
}

// ---- The decoder -------------------------------------------------------------------------

struct MemoryRun {
  int code = 0;
  uint16_t result = 99;
  std::string err;
  Bytes output;
  long heapKept = 0;
};

// A memory-mode inflation of a stream of several dynamic blocks.
TEST(FaultLoop, EveryAllocationOfAMemoryModeInflateFailingOnce) {
  Bytes data = inflate_support::MakeData(inflate_support::Kind::Text, 60000, 92);
  Bytes stream = inflate_support::ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY, 15, 1);
  inflate_support::EnsureRuntimeBlocks();
  unsigned fired = UntilNoFaultFires(
      AllocationFaults(),
      [&](const std::function<void()>& arm) {
        MemoryRun r;
        r.output.assign(data.size() + 16, 0);
        testing::internal::CaptureStderr();
        r.heapKept = HeapKeptBy([&] {
          r.code = testing_support::RunUnderAbortFrame(walk, [&] {
            EnterMemoryMode(walk, stream.data(), static_cast<uint16_t>(stream.size()), r.output.data(),
                            static_cast<uint16_t>(r.output.size()));
            arm();
            r.result = InflateStream(walk);
          });
        });
        r.output.resize(static_cast<size_t>(walk.dataPath.outputNext - r.output.data()));
        LeaveMemoryMode(walk);
        r.err = testing::internal::GetCapturedStderr();
        run.exitStatus = 0;
        return r;
      },
      [&](const FaultPass& pass, const MemoryRun& r) {
        ExpectNothingKept(r.heapKept);
        if (!pass.fired) {
          EXPECT_EQ(r.code, 0);
          EXPECT_EQ(r.result, 0);
          EXPECT_EQ(r.err, "");
          EXPECT_EQ(r.output, data);
          return;
        }
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, MessageBoxLine(NotEnoughMemoryText));
        EXPECT_TRUE(IsPrefixOf(Text(r.output), Text(data)));
        inflate_support::MemoryResult clean = inflate_support::InflateInMemory(stream, data.size());
        EXPECT_EQ(clean.result, 0);
        EXPECT_EQ(clean.output, data);
      });
  EXPECT_GE(fired, 4u) << "two dynamic blocks or more, two tables each at least";
  std::printf("memory-mode inflate: %u allocation faults fired\n", fired);
}

// One method-8 entry in file mode: reads of the package, writes of the output file.
void FileModeLoop(const FaultSeam& seam, size_t size, unsigned atLeast, const char* what) {
  Bytes data = inflate_support::MakeData(inflate_support::Kind::Text, size, 93);
  Bytes stream = inflate_support::ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY, 15, 1);
  unsigned fired = UntilNoFaultFires(
      seam,
      [&](const std::function<void()>& arm) {
        testing::internal::CaptureStderr();
        inflate_support::FileResult r = inflate_support::InflateThroughFiles(stream, 3, 5, arm);
        std::string err = testing::internal::GetCapturedStderr();
        run.exitStatus = 0;
        return std::make_pair(r, err);
      },
      [&](const FaultPass& pass, const std::pair<inflate_support::FileResult, std::string>& outcome) {
        const auto& [r, err] = outcome;
        ExpectNothingKept(r.heapKept);
        if (!pass.fired) {
          EXPECT_EQ(r.abortCode, 0);
          EXPECT_EQ(r.result, 0);
          EXPECT_EQ(err, "");
          EXPECT_EQ(r.output, data);
          EXPECT_EQ(r.leftUnread, 0u);
          return;
        }
        EXPECT_EQ(r.abortCode, 2);
        std::string expected = pass.call == FileCallRead    ? Message(MsgReadError, run.packagePath)
                               : pass.call == FileCallWrite ? Message(MsgWriteError, walk.EntryPathAnsi)
                                                            : std::string(NotEnoughMemoryText);
        EXPECT_EQ(err, MessageBoxLine(expected)) << "call " << pass.call;
        EXPECT_TRUE(IsPrefixOf(Text(r.output), Text(data))) << "only what was written before";
        inflate_support::FileResult clean = inflate_support::InflateThroughFiles(stream);
        EXPECT_EQ(clean.abortCode, 0);
        EXPECT_EQ(clean.output, data);
      });
  EXPECT_GE(fired, atLeast);
  std::printf("file-mode entry: %u %s faults fired\n", fired, what);
}

TEST(FaultLoop, EveryAllocationOfAFileModeEntryFailingOnce) {
  FileModeLoop(AllocationFaults(), 60000, 6, "allocation");
}

TEST(FaultLoop, EveryReadAndWriteOfAFileModeEntryFailingOnce) {
  // 29 full output blocks and a short one, and the stream's blocks in: 30 writes at least.
  FileModeLoop(FileFaults(FileErrorBadHandle), 30 * DataBlockBytes - 1000, 30, "file-call");
}

// ---- The start-up's loads ----------------------------------------------------------------

// InitPackage over this program's own image, whose header is the library's blank one (no
// stub CRC, no configuration, no end record): the package is opened, the window and the
// data-path blocks allocated and the message table decoded. The start-up's failure path ends
// the process without a release, so the release at the end is run here to count what stays.
unsigned InitPackageLoop(const FaultSeam& seam) {
  inflate_support::EnsureRuntimeBlocks();
  const std::string readError = MessageText(MsgReadError);
  struct Kept {
    uint8_t *window, *input, *output;
    char* messages;
  } kept{walk.SlidingWindow, walk.InputBuffer, walk.OutputBuffer, messageBuffer};
  struct Run {
    int code = 0;
    std::string err, readError;
    long heapKept = 0;
  };
  unsigned fired = UntilNoFaultFires(
      seam,
      [&](const std::function<void()>& arm) {
        Run r;
        r.readError.reserve(256);  // filled inside the count
        testing::internal::CaptureStderr();
        r.heapKept = HeapKeptBy([&] {
          walk.SlidingWindow = walk.InputBuffer = walk.OutputBuffer = nullptr;
          messageBuffer = nullptr;
          arm();
          r.code = testing_support::RunUnderAbortFrame(walk, [] { InitPackage(walk); });
          if (r.code == 0) r.readError = MessageText(MsgReadError);
          ReleaseResources();
          if (messageBuffer) plat::LocalFree(messageBuffer);
        });
        walk.SlidingWindow = kept.window;
        walk.InputBuffer = kept.input;
        walk.OutputBuffer = kept.output;
        messageBuffer = kept.messages;
        r.err = testing::internal::GetCapturedStderr();
        run.exitStatus = 0;
        return r;
      },
      [&](const FaultPass& pass, const Run& r) {
        ExpectNothingKept(r.heapKept);
        if (!pass.fired) {
          EXPECT_EQ(r.code, 0);
          EXPECT_EQ(r.err, "");
          EXPECT_EQ(r.readError, readError) << "the table decoded";
          return;
        }
        EXPECT_EQ(r.code, 2);
        // The window, the blocks, the table's buffer, a read of the package: the header-corrupt
        // text; the package's open: the text that says its file cannot be opened; the
        // decoder's tables: its own.
        if (pass.call == FileCallOpen) {
          EXPECT_EQ(r.err, MessageBoxLine(OwnFileText));
        } else if (pass.call != 0 || r.err != MessageBoxLine(NotEnoughMemoryText)) {
          EXPECT_EQ(r.err, MessageBoxLine(HeaderCorruptText));
        }
      });
  return fired;
}

TEST(FaultLoop, EveryAllocationAndFileCallOfInitPackageFailingOnce) {
  unsigned allocations = InitPackageLoop(AllocationFaults());
  EXPECT_GE(allocations, 4u) << "the window, two blocks, the table's buffer";
  unsigned calls = InitPackageLoop(FileFaults(FileErrorNotFound));
  EXPECT_EQ(calls, 1u) << "the package's open";
  std::printf("InitPackage: %u allocation faults, %u file-call faults fired\n", allocations, calls);
}

// LoadConfiguration of a block with every string, a caption and an icon, from a package file.
TEST(FaultLoop, EveryAllocationAndFileCallOfTheConfigurationLoadFailingOnce) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "tmp");
  testing_support::ScopedEnv tmpEnv("TMPDIR", (dir.path() / "tmp").string());
  const std::string icon = ico::File({ico::QuadrantImage(4)});
  // An about text of words, so that the block is coded with dynamic codes of its own.
  const std::string aboutWords = Text(inflate_support::MakeData(inflate_support::Kind::Text, 500, 94));
  const std::string block = testing_support::RawDeflate(
      aboutWords + std::string("\0run.sh\0\0Intro\0Caption\0\x1F\x1F", 25) + icon, 9);
  const std::string package = dir / "package.bin";
  testing_support::WriteFile(package, "stub" + block);
  testing_support::ConfigurationTexts texts;
  inflate_support::EnsureRuntimeBlocks();

  struct Run {
    int code = 0;
    std::string err;
    bool icon = false;
    long heapKept = 0;
  };
  auto loop = [&](const FaultSeam& seam) {
    return UntilNoFaultFires(
        seam,
        [&](const std::function<void()>& arm) {
          Run r;
          run.aboutText[0] = run.introText[0] = run.captionText[0] = runCommand[0] = 0;
          walk.packageHandle = FsOpen(package.c_str(), OpenReadOnly);
          testing::internal::CaptureStderr();
          r.heapKept = HeapKeptBy([&] {
            arm();
            r.code = testing_support::RunUnderAbortFrame(walk, 
                [&] { LoadConfiguration(walk, 4, uint32_t(4 + block.size()), CustomCaptionFlag); });
            r.icon = customIcon != 0;
            if (customIcon) plat::DestroyIcon(customIcon);
            customIcon = 0;
          });
          r.err = testing::internal::GetCapturedStderr();
          FsClose(walk.packageHandle);
          walk.packageHandle = 0;
          run.exitStatus = 0;
          return r;
        },
        [&](const FaultPass& pass, const Run& r) {
          ExpectNothingKept(r.heapKept);
          EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "the icon is decoded in memory";
          bool loaded = r.code == 0 && r.err == "" && std::string(run.aboutText) == aboutWords &&
                        std::string(runCommand) == "run.sh" && std::string(run.introText) == "Intro" &&
                        std::string(run.captionText) == "Caption";
          if (!pass.fired) {
            EXPECT_TRUE(loaded);
            EXPECT_TRUE(r.icon);
            return;
          }
          // The block's seek and read: the header-corrupt text. The icon's memory: no icon,
          // nothing said. The decoder's tables: its own message.
          if (pass.call == FileCallSeek || pass.call == FileCallRead) {
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.err, MessageBoxLine(HeaderCorruptText));
          } else if (r.code == 2) {
            EXPECT_EQ(pass.call, 0u);
            EXPECT_EQ(r.err, MessageBoxLine(NotEnoughMemoryText));
          } else {
            EXPECT_TRUE(loaded) << r.err;
            EXPECT_FALSE(r.icon);
          }
        });
  };
  unsigned allocations = loop(AllocationFaults());
  unsigned calls = loop(FileFaults(FileErrorAccess));
  EXPECT_GE(allocations, 2u) << "a table of the block's decoder, the icon's bitmap";
  EXPECT_EQ(calls, 2u) << "the block's seek and read; the icon needs no file";
  std::printf("LoadConfiguration: %u allocation faults, %u file-call faults fired\n", allocations,
              calls);
}

}  // namespace
