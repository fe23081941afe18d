// Decoder micro-benchmark: our decoder through the data path against zlib's inflate and
// libdeflate, on the same raw Deflate streams — every file of the benchmark corpus
// compressed on its own by zlib at level 6 and at level 9, as an archive would hold them.
//
// Ours runs in file mode, as an entry is extracted: the streams lie one after another in a
// package file (in /dev/shm when it exists, else /tmp), each is read through the engine's packageHandle
// in blocks of DataBlockBytes bounded by compressedLeft, decoded, run through the CRC-32 and
// written to /dev/null through its outputHandle. (Memory mode takes 16-bit sizes: most corpus
// files are larger; BM_OursMemoryMode measures the decoder alone on the files that fit,
// against the peers on the same "_small" set.) The poll between blocks is a no-op here: there
// is no dialog. inflate_bench_stub is the same program over the stub's own decoder, compiled
// with the stub's flags.
// The peers decode from memory into memory; their "+crc" variants add the CRC-32 of the
// output, which our path always computes.
//
// OVSE_BENCH_CORPUS names the corpus folder (make-corpus.py output); OVSE_BENCH_CRC=table
// makes our CRC-32 use its table method alone (no carry-less multiplication). Every
// decoder's output is checked (size and CRC-32) on every iteration.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "ui/job_events.h"
#include "core/events.h"
#include "core/data_path.h"
#include "platform/fileio.h"
#include "core/inflate/inflate.h"
#include "core/crc32.h"
#include "package/startup.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
  Bytes compressed;
  size_t size;
  uint32_t crc;
  size_t offset;  // in the package file
};

struct Corpus {
  std::vector<Stream> streams;
  size_t totalBytes = 0;
  size_t largest = 0;
  std::string packageFile;
};

std::vector<Bytes> ReadCorpusFiles() {
  const char* folder = std::getenv("OVSE_BENCH_CORPUS");
  if (!folder) {
    std::cerr << "OVSE_BENCH_CORPUS must name the corpus folder (bench/run makes one)\n";
    std::exit(2);
  }
  std::vector<std::filesystem::path> paths;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> files;
  for (auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

Bytes RawDeflate(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Level 6 or 9; with small, only the files that memory mode can take (at most 65,535 bytes
// decoded and compressed).
const Corpus& CorpusAt(int level, bool small = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Corpus>> made;
  auto& slot = made[{level, small}];
  if (slot) return *slot;
  static const std::vector<Bytes> files = ReadCorpusFiles();
  slot = std::make_unique<Corpus>();
  Corpus& c = *slot;
  std::string folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  c.packageFile = folder + "/ovse-inflate-bench-" + std::to_string(getpid()) + "-" + std::to_string(level) +
                  (small ? "s" : "");
  std::ofstream package(c.packageFile, std::ios::binary);
  size_t offset = 0;
  for (const Bytes& f : files) {
    if (small && f.size() > 65535) continue;
    Stream s{RawDeflate(f, level), f.size(), static_cast<uint32_t>(crc32(0, f.data(), static_cast<uInt>(f.size()))), offset};
    package.write(reinterpret_cast<const char*>(s.compressed.data()), static_cast<std::streamsize>(s.compressed.size()));
    offset += s.compressed.size();
    c.totalBytes += f.size();
    c.largest = std::max(c.largest, f.size());
    c.streams.push_back(std::move(s));
  }
  return c;
}

void RemovePackageFiles() {
  for (const char* folder : {"/dev/shm", "/tmp"})
    for (const char* name : {"6", "9", "6s", "9s"}) {
      std::error_code ec;
      std::filesystem::remove(std::string(folder) + "/ovse-inflate-bench-" + std::to_string(getpid()) + "-" + name, ec);
    }
}

uint16_t NoPoll() { return 0; }

void EnsureRuntimeBlocks() {
  static char formatText[FormatBufferBytes];
  if (!walk.SlidingWindow) walk.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  if (!walk.InputBuffer) AllocateBuffers(walk);
  run.formatBuffer = formatText;
  Crc32BuildTable();
  if (const char* crc = std::getenv("OVSE_BENCH_CRC"); crc && std::string(crc) == "table") crc32Folding = false;
  static JobEvents events = dialogEvents;  // the stub's, without a dialog to poll
  events.pollForCancel = NoPoll;
  walk.events = &events;
}

void BM_OursFileMode(benchmark::State& state) {
  const Corpus& c = CorpusAt(static_cast<int>(state.range(0)));
  EnsureRuntimeBlocks();
  walk.packageHandle = FsOpen(c.packageFile.c_str(), OpenReadOnly);
  walk.outputHandle = FsOpen("/dev/null", OpenWriteOnly);
  plat::lstrcpy(walk.EntryPathAnsi, "/dev/null");
  if (Catch(walk.AbortFrame) != 0) {
    state.SkipWithError("the data path unwound");
    return;
  }
  for (auto _ : state) {
    for (const Stream& s : c.streams) {
      FsSeek(walk.packageHandle, static_cast<int32_t>(s.offset), 0);
      walk.dataPath.compressedLeft = static_cast<uint32_t>(s.compressed.size());
      walk.dataPath.inputLeft = 0;
      walk.dataPath.outputFill = 0;
      walk.dataPath.outputNext = walk.OutputBuffer;
      walk.runningCrc = 0xFFFFFFFFu;
      uint32_t before = walk.dataPath.bytesDone;
      uint16_t result = InflateStream(walk);
      uint32_t produced = walk.dataPath.bytesDone - before + walk.dataPath.outputFill;
      if (walk.dataPath.outputFill > 0) {
        walk.runningCrc = Crc32Update(walk.runningCrc, walk.OutputBuffer, walk.dataPath.outputFill);
        CheckWrite(walk, FsWrite(walk.outputHandle, walk.OutputBuffer, walk.dataPath.outputFill));
      }
      if (result != 0 || ~walk.runningCrc != s.crc || produced != s.size) {
        state.SkipWithError("wrong output");
        return;
      }
    }
  }
  FsClose(walk.packageHandle);
  FsClose(walk.outputHandle);
  walk.packageHandle = walk.outputHandle = 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}

// The decoder alone: memory mode, from memory into memory, on the files it can take.
void BM_OursMemoryMode(benchmark::State& state) {
  const Corpus& c = CorpusAt(static_cast<int>(state.range(0)), true);
  EnsureRuntimeBlocks();
  Bytes out(65535);
  if (Catch(walk.AbortFrame) != 0) {
    state.SkipWithError("the decoder unwound");
    return;
  }
  for (auto _ : state) {
    for (const Stream& s : c.streams) {
      EnterMemoryMode(walk, s.compressed.data(), static_cast<uint16_t>(s.compressed.size()), out.data(), 65535);
      uint16_t result = InflateStream(walk);
      size_t produced = static_cast<size_t>(walk.dataPath.outputNext - out.data());
      LeaveMemoryMode(walk);
      if (result != 0 || produced != s.size) {
        state.SkipWithError("wrong output");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}

template <bool WithCrc, bool Small = false>
void BM_Zlib(benchmark::State& state) {
  const Corpus& c = CorpusAt(static_cast<int>(state.range(0)), Small);
  Bytes out(c.largest + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    for (const Stream& s : c.streams) {
      inflateReset(&z);
      z.next_in = const_cast<Bytef*>(s.compressed.data());
      z.avail_in = static_cast<uInt>(s.compressed.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int status = inflate(&z, Z_FINISH);
      size_t produced = out.size() - z.avail_out;
      bool ok = status == Z_STREAM_END && produced == s.size;
      if (WithCrc) ok = ok && crc32(0, out.data(), static_cast<uInt>(produced)) == s.crc;
      if (!ok) {
        state.SkipWithError("wrong output");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  inflateEnd(&z);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}

template <bool WithCrc, bool Small = false>
void BM_Libdeflate(benchmark::State& state) {
  const Corpus& c = CorpusAt(static_cast<int>(state.range(0)), Small);
  Bytes out(c.largest + 1);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    for (const Stream& s : c.streams) {
      size_t produced = 0;
      bool ok = libdeflate_deflate_decompress(d, s.compressed.data(), s.compressed.size(), out.data(),
                                              out.size(), &produced) == LIBDEFLATE_SUCCESS &&
                produced == s.size;
      if (WithCrc) ok = ok && libdeflate_crc32(0, out.data(), produced) == s.crc;
      if (!ok) {
        state.SkipWithError("wrong output");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}

BENCHMARK(BM_OursFileMode)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zlib<false>)->Name("BM_ZlibInflate")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zlib<true>)->Name("BM_ZlibInflate+crc")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libdeflate<false>)->Name("BM_Libdeflate")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libdeflate<true>)->Name("BM_Libdeflate+crc")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursMemoryMode)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zlib<false, true>)->Name("BM_ZlibInflate_small")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libdeflate<false, true>)->Name("BM_Libdeflate_small")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemovePackageFiles();
  return 0;
}
