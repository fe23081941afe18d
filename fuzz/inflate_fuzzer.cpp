// libFuzzer target: InflateStream in memory mode on arbitrary input.
//
// Input: two bytes of destination size (little-endian), then the raw Deflate stream. The
// source and the destination are exact-size heap blocks, so AddressSanitizer reports any read
// past the input and any write past the destination. Checks beyond the sanitizers:
// - the result is 0, 1 or 2, and outputNext stays within the destination;
// - whenever zlib decodes the stream completely (raw Deflate, 32 KiB window), our decoder
//   agrees: result 0 and the same bytes when they fit, result 1 and the bytes that fit when
//   they do not. (zlib refuses distances reaching before the stream's start, which our decoder
//   reads from the window as it stands; such streams are not compared.)
// - the CRC-32 of the input bytes, on the table path and (where the processor has it) the
//   folding path, is zlib's.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "core/crc32.h"
#include "core/data_path.h"
#include "core/inflate/inflate.h"
#include "package/startup.h"
#include "ui/job_events.h"

namespace {
Engine engine;  // the fuzzer's own: blocks, data path, decoder state
}  // namespace

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Streams that zlib has not finished within this much output are not compared: the
// destination holds at most 65,535 bytes, and long outputs only slow the run down.
constexpr size_t MaxCompared = 1u << 17;

// zlib's verdict: true and the output when the stream is complete and valid.
bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t chunk[16384];
  int status;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (status == Z_OK && out.size() < MaxCompared);
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine.SlidingWindow = static_cast<uint8_t*>(plat::LocalAlloc(plat::LMEM_ZEROINIT, SlidingWindowBytes));
  AllocateBuffers(engine);
  engine.events = &dialogEvents;
  run.formatBuffer = static_cast<char*>(plat::LocalAlloc(0, FormatBufferBytes));
  Crc32BuildTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 > 0xFFFF) return 0;
  uint16_t destinationBytes = static_cast<uint16_t>(data[0] | (data[1] << 8));
  size_t streamBytes = size - 2;
  uint8_t* source = static_cast<uint8_t*>(malloc(streamBytes ? streamBytes : 1));
  memcpy(source, data + 2, streamBytes);
  uint8_t* destination = static_cast<uint8_t*>(malloc(destinationBytes ? destinationBytes : 1));

  if (Catch(engine.AbortFrame) != 0) __builtin_trap();  // memory mode has no unwind but "no memory"
  engine.dataPath.compressedLeft = 0;
  EnterMemoryMode(engine, source, static_cast<uint16_t>(streamBytes), destination, destinationBytes);
  uint16_t result = InflateStream(engine);
  uint8_t* end = engine.dataPath.outputNext;
  LeaveMemoryMode(engine);
  Check(result <= 2);
  Check(end >= destination && end <= destination + destinationBytes);

  std::vector<uint8_t> expected;
  if (ZlibInflate(source, streamBytes, expected)) {
    size_t produced = static_cast<size_t>(end - destination);
    if (expected.size() <= destinationBytes) {
      Check(result == 0);
      Check(produced == expected.size());
    } else {
      Check(result == 1);
      Check(produced == destinationBytes);
    }
    Check(produced == 0 || memcmp(destination, expected.data(), produced) == 0);
  }

  // The input's CRC-32 both ways, each against zlib's.
  const bool canFold = crc32Folding;
  const uint32_t want = static_cast<uint32_t>(crc32(0, source, static_cast<uInt>(streamBytes)));
  for (bool folding : {false, true}) {
    if (folding && !canFold) continue;
    crc32Folding = folding;
    Check(~Crc32Update(0xFFFFFFFFu, source, static_cast<uint16_t>(streamBytes)) == want);
  }
  crc32Folding = canFold;
  free(source);
  free(destination);
  return 0;
}
