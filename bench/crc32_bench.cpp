// CRC-32 throughput: the engine's Crc32Update as the processor runs it (folding by carry-less
// multiplication where it can) and with its table method alone (eight bytes at a time),
// against the one-byte table loop, zlib's crc32 and libdeflate's, on one block of
// DataBlockBytes (what the data path hands over) and on 1 MiB. All must agree; the benchmark
// stops if they do not.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/crc32.h"
#include "platform/limits.h"

namespace {

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> data(n);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

uint32_t OneBytePerStep(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = Crc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Ours(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t done = 0; done < n;) {
    size_t piece = n - done < DataBlockBytes ? n - done : DataBlockBytes;  // the callers' block size
    crc = Crc32Update(crc, p + done, static_cast<uint16_t>(piece));
    done += piece;
  }
  return ~crc;
}

uint32_t OursTable(const uint8_t* p, size_t n) {
  const bool folding = crc32Folding;
  crc32Folding = false;
  uint32_t crc = Ours(p, n);
  crc32Folding = folding;  // the processor's own choice again
  return crc;
}

template <uint32_t (*Crc)(const uint8_t*, size_t)>
void Run(benchmark::State& state) {
  Crc32BuildTable();
  auto data = Data(static_cast<size_t>(state.range(0)));
  uint32_t expected = crc32(0, data.data(), static_cast<uInt>(data.size()));
  for (auto _ : state) {
    uint32_t crc = Crc(data.data(), data.size());
    if (crc != expected) {
      std::fprintf(stderr, "CRC mismatch\n");
      std::abort();
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

uint32_t Zlib(const uint8_t* p, size_t n) { return crc32(0, p, static_cast<uInt>(n)); }
uint32_t Libdeflate(const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); }

BENCHMARK(Run<OneBytePerStep>)->Name("Crc32_OneBytePerStep")->Arg(DataBlockBytes)->Arg(1 << 20);
BENCHMARK(Run<Ours>)->Name("Crc32_Ours")->Arg(DataBlockBytes)->Arg(1 << 20);
BENCHMARK(Run<OursTable>)->Name("Crc32_OursTable")->Arg(DataBlockBytes)->Arg(1 << 20);
BENCHMARK(Run<Zlib>)->Name("Crc32_Zlib")->Arg(DataBlockBytes)->Arg(1 << 20);
BENCHMARK(Run<Libdeflate>)->Name("Crc32_Libdeflate")->Arg(DataBlockBytes)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
