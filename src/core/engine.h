// The engine's context record: everything the data path, the decoder and the CRC-32 of one
// extraction keep between calls, handed to every call as its first argument (as puff hands its
// `struct state`). Two engines share nothing but read-only tables (Crc32Table, the fixed codes'
// chains, the message table), which are built before any engine runs.
//
// The stub keeps its one engine in static storage (the job's walk record extends this one);
// the tools and the tests make as many as they like.
#pragma once

#include <stdint.h>

#include "../platform/platform.h"
#include "inflate/decode_tables.h"
#include "../platform/limits.h"

struct JobEvents;
struct Crew;

// The data path's place in the input and the output, and the progress counters. The decoder's
// hot loop keeps inputNext and inputLeft in locals and hands them back before every call out.
struct DataPathState {
  const uint8_t* inputNext;  // next byte to hand out (InputBuffer, or memory-mode source)
  uint16_t inputLeft;        // bytes left behind inputNext
  uint32_t compressedLeft;   // bytes of the current entry not yet read from the package
  uint8_t* outputNext;       // where the next output byte goes; memory mode: end of output
  uint16_t outputFill;       // output bytes stored since the last flush, 0..DataBlockBytes
  bool memoryMode;           // output goes to memory: no progress, CRC, write or poll
  bool discard;              // verifying: each block is counted and checksummed, not written
  RunBytes bytesDone;        // bytes written in file mode, whole ProgressUnitBytes of each block
  RunBytes progressMark;     // bytesDone at the last meter update
  uint32_t inputOffset;      // a crew member's: where its next read of the package starts
  // Memory mode stops at the end of its destination instead of writing past it; outputOverrun
  // then tells the decoder to give the stream up (result 1). Cleared when the mode begins and
  // ends.
  bool outputOverrun;
  uint8_t* memoryEnd;        // first byte behind the memory-mode destination
};

// The decoder's state: what lives across the blocks of one stream (reset by InflateStream) and
// the tables of the dynamic block being decoded. The block routines work on local copies of
// the bit buffer and store them back.
struct InflateState {
  uint64_t bitBuffer;     // input bits not yet consumed; the next bit is bit 0
  unsigned bitCount;      // valid bits in bitBuffer (bits above them are zero or the next
                          // input byte's own bits)
  unsigned windowPos;     // where the next decoded byte goes, 0..32767
  uint16_t inputByte;     // the cell NextInputByte fills: the last byte it delivered
  unsigned pastEndBytes;  // bytes shifted in again after the input ended, this stream
  // The tables of the dynamic block being decoded, so that an unwind through the decoder
  // (Unwind) can release them. Slot 0: code-length, then literal/length table; slot 1:
  // distance table. Null outside a dynamic block: fixed blocks use the fixed tables
  // (FixedTables) and leave both null.
  DecodeEntry* blockTables[2];
};

struct Engine {
  int packageHandle;  // the package: what the data path and the walk read; 0 when closed
  int outputHandle;   // the current output file; 0 when none is open
  uint8_t* InputBuffer;    // DataBufferBytes, DataBlockBytes of them used
  uint8_t* OutputBuffer;   // DataBufferBytes, DataBlockBytes of them used
  uint8_t* SlidingWindow;  // SlidingWindowBytes, WindowBytes used; never cleared between streams
  uint32_t runningCrc;     // the current entry's CRC-32 register (preset 0xFFFFFFFF)
  DataPathState dataPath;
  InflateState inflateState;
  const JobEvents* events;  // what the engine tells and asks (core/events.h)
  // The crew (core/crew.h) this engine leads, or works in when crewMember is set; null when
  // the engine works alone.
  Crew* crew;
  bool crewMember;
  // A member's: its state (CrewIdle, CrewBusy, CrewQuit: the word it waits on), the number
  // of its task in the order the lead handed them out, and the failure's text of that task
  // (null when none).
  volatile uint32_t crewState;
  volatile uint32_t crewSleeping;  // set while the member sleeps on crewState
  uint32_t crewTask;
  const char* crewFailure;
  // The engine's non-local exit: codes 1 (the person cancelled at a file prompt) and 2 (a
  // failure was shown, or the person confirmed an abort). Armed by whoever runs the engine
  // (the walk around an extraction, the stub around its start-up).
  plat::CatchBuf AbortFrame;
};

// The events an engine reports to: its own table (events). The stub has one engine and one
// table, and its build names that table (OVSE_STUB_EVENTS=dialogEvents): every call through
// it is then a direct call the optimiser can inline, and the table is not in the image (its
// twelve pointers would each need a relocation). Everywhere else (ovse, the tests) the engine's
// pointer decides.
#ifdef OVSE_STUB_EVENTS
extern const JobEvents OVSE_STUB_EVENTS;
inline const JobEvents& EventsOf(const Engine&) { return OVSE_STUB_EVENTS; }
#else
inline const JobEvents& EventsOf(const Engine& engine) { return *engine.events; }
#endif

// Fail's part (abort_frame.cpp) for an engine of a crew (core/crew.h): a member's failure is
// kept (`text` stays where it is until the member's next task) and unwinds the member. The
// lead's own failure comes behind every task handed out: once they have all ended, the text of
// the first that failed, else `text`.
const char* CrewFailure(Engine& engine, const char* text);
