// The block decoder on hand-made streams: stored blocks, fixed and dynamic codes and their
// acceptance rules, the window and its boundaries, truncated input, the memory-mode bound,
// the release of a block's tables on every way out, and what fixed and dynamic blocks allocate.
#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "fault_loop.h"
#include "heap_probe.h"
#include "inflate_support.h"

namespace {

using namespace inflate_support;

// ---- Stream writers -----------------------------------------------------------------------

// Length symbol and extra bits for a match length 3..258 (RFC 1951, 3.2.5).
void FixedMatch(BitWriter& w, unsigned length, unsigned distance) {
  unsigned s = 0;
  while (s < 28 && LengthBase[s + 1] <= length) ++s;
  if (length == 258) s = 28;
  FixedLiteral(w, 257 + s);
  w.Bits(length - LengthBase[s], LengthExtra[s]);
  unsigned d = 0;
  while (d < 29 && DistanceBase[d + 1] <= distance) ++d;
  w.Code(d, 5);
  w.Bits(distance - DistanceBase[d], DistanceExtra[d]);
}

void FixedBlock(BitWriter& w, bool last) { w.Bits(last, 1).Bits(1, 2); }
void EndFixedBlock(BitWriter& w) { FixedLiteral(w, 256); }

void StoredBlock(BitWriter& w, bool last, const Bytes& data, int complementFlip = 0) {
  w.Bits(last, 1).Bits(0, 2).Align();
  unsigned len = static_cast<unsigned>(data.size());
  w.Bits(len, 16).Bits((~len & 0xFFFF) ^ complementFlip, 16);
  for (uint8_t b : data) w.Byte(b);
}

// MSB-first canonical codes of RFC 1951, 3.2.2.
std::vector<uint32_t> Canonical(const std::vector<uint16_t>& lengths) {
  unsigned count[17] = {};
  for (uint16_t l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[17] = {}, code = 0;
  for (unsigned bits = 1; bits <= 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<uint32_t> out(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) out[s] = next[lengths[s]]++;
  return out;
}

// A dynamic block header: the code-length code lengths (by symbol 0..18; all 19 are sent),
// then the code-length symbols with their extra values.
struct CodeLengthSymbol {
  unsigned symbol, extra;
};
struct DynamicHeader {
  unsigned hlit, hdist;  // raw fields: nl - 257, nd - 1
  std::array<uint16_t, 19> codeLengthLengths;
  std::vector<CodeLengthSymbol> symbols;
};

// A complete code-length code: symbols 0..12 four bits, 13..18 five bits.
std::array<uint16_t, 19> StandardCodeLengthCode() {
  std::array<uint16_t, 19> l{};
  for (unsigned s = 0; s < 19; ++s) l[s] = s < 13 ? 4 : 5;
  return l;
}

void WriteDynamicHeader(BitWriter& w, bool last, const DynamicHeader& h) {
  w.Bits(last, 1).Bits(2, 2).Bits(h.hlit, 5).Bits(h.hdist, 5).Bits(15, 4);
  for (unsigned j = 0; j < 19; ++j) w.Bits(h.codeLengthLengths[CodeLengthOrder[j]], 3);
  std::vector<uint16_t> cl(h.codeLengthLengths.begin(), h.codeLengthLengths.end());
  std::vector<uint32_t> codes = Canonical(cl);
  for (const CodeLengthSymbol& s : h.symbols) {
    w.Code(codes[s.symbol], cl[s.symbol]);
    if (s.symbol == 16) w.Bits(s.extra, 2);
    if (s.symbol == 17) w.Bits(s.extra, 3);
    if (s.symbol == 18) w.Bits(s.extra, 7);
  }
}

// Each length sent as itself (no runs).
std::vector<CodeLengthSymbol> Plain(const std::vector<uint16_t>& lengths) {
  std::vector<CodeLengthSymbol> out;
  for (uint16_t l : lengths) out.push_back({l, 0});
  return out;
}

// A dynamic block with the given literal/length and distance lengths, sent plainly.
struct DynamicCode {
  std::vector<uint16_t> literal, distance;
  std::vector<uint32_t> literalCodes, distanceCodes;
  DynamicCode(std::vector<uint16_t> lit, std::vector<uint16_t> dist)
      : literal(std::move(lit)), distance(std::move(dist)),
        literalCodes(Canonical(literal)), distanceCodes(Canonical(distance)) {}
  void Header(BitWriter& w, bool last) const {
    std::vector<uint16_t> all = literal;
    all.insert(all.end(), distance.begin(), distance.end());
    WriteDynamicHeader(w, last,
                       {static_cast<unsigned>(literal.size() - 257),
                        static_cast<unsigned>(distance.size() - 1), StandardCodeLengthCode(),
                        Plain(all)});
  }
  void Literal(BitWriter& w, unsigned s) const { w.Code(literalCodes[s], literal[s]); }
  void Distance(BitWriter& w, unsigned s) const { w.Code(distanceCodes[s], distance[s]); }
};

// 'a' 1 bit, end of block 2 bits, length 3 (symbol 257) 2 bits; distance symbol 0 alone (1 bit).
DynamicCode SmallCode() {
  std::vector<uint16_t> lit(258, 0);
  lit['a'] = 1;
  lit[256] = 2;
  lit[257] = 2;
  return DynamicCode(lit, {1});
}

// ---- Stored blocks ------------------------------------------------------------------------

TEST(BlockDecoder, StoredBlocks) {
  struct Case {
    const char* name;
    Bytes stream;
    uint16_t result;
    std::string output;
  };
  std::vector<Case> cases;
  {
    BitWriter w;  // LEN 0 copies nothing; the next block goes on
    StoredBlock(w, false, {});
    FixedBlock(w, true);
    FixedLiteral(w, 'Z');
    EndFixedBlock(w);
    cases.push_back({"empty stored block", w.Finish(), 0, "Z"});
  }
  {
    BitWriter w;  // starts in the middle of a byte: the rest of it is skipped
    FixedBlock(w, false);
    FixedLiteral(w, 'A');
    EndFixedBlock(w);
    StoredBlock(w, true, {'B', 'C'});
    cases.push_back({"stored block in mid-byte", w.Finish(), 0, "ABC"});
  }
  {
    BitWriter w;  // the failed check gives the stream up: the 'A' before it is not handed on
    FixedBlock(w, false);
    FixedLiteral(w, 'A');
    EndFixedBlock(w);
    StoredBlock(w, true, {'B', 'C'}, 0x0100);
    cases.push_back({"complement check", w.Finish(), 1, ""});
  }
  {
    BitWriter w;
    StoredBlock(w, false, {'x', 'y'});
    StoredBlock(w, true, {'z'});
    cases.push_back({"two stored blocks", w.Finish(), 0, "xyz"});
  }
  for (const Case& c : cases) {
    MemoryResult r = InflateInMemory(c.stream);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(std::string(r.output.begin(), r.output.end()), c.output) << c.name;
  }
}

TEST(BlockDecoder, BlockTypeThreeStopsAtOnceReadingNothingOfTheBlock) {
  Bytes stream = {0x07, 0x11, 0x22, 0x33};  // last block, type 3; then bytes that are not read
  EnsureRuntimeBlocks();
  uint8_t out[16];
  EnterMemoryMode(walk, stream.data(), 4, out, sizeof out);
  EXPECT_EQ(InflateStream(walk), 2);
  EXPECT_EQ(walk.dataPath.inputLeft, 3);
  EXPECT_EQ(walk.dataPath.outputNext, out);
  LeaveMemoryMode(walk);
}

// ---- Fixed blocks and the window ----------------------------------------------------------

// Decodes LZ77 tokens naively: the expectation for streams that only reach back into their
// own output.
struct Token {
  unsigned literal;  // or, with length != 0, unused
  unsigned length, distance;
};
Bytes Naive(const std::vector<Token>& tokens, Bytes out = {}) {
  for (const Token& t : tokens) {
    if (t.length == 0) {
      out.push_back(static_cast<uint8_t>(t.literal));
      continue;
    }
    size_t from = out.size() - t.distance;
    for (unsigned i = 0; i < t.length; ++i) out.push_back(out[from + i]);
  }
  return out;
}

Bytes FixedStream(const std::vector<Token>& tokens, const Bytes& storedFirst = {}) {
  BitWriter w;
  if (!storedFirst.empty())
    for (size_t at = 0; at < storedFirst.size(); at += 65535) {
      size_t n = std::min<size_t>(65535, storedFirst.size() - at);
      StoredBlock(w, false, Bytes(storedFirst.begin() + at, storedFirst.begin() + at + n));
    }
  FixedBlock(w, true);
  for (const Token& t : tokens)
    if (t.length == 0)
      FixedLiteral(w, t.literal);
    else
      FixedMatch(w, t.length, t.distance);
  EndFixedBlock(w);
  return w.Finish();
}

TEST(BlockDecoder, MatchesNearAndAcrossTheWindowsEnd) {
  Bytes noise = MakeData(Kind::Random, 32760, 21);
  Bytes longNoise = MakeData(Kind::Random, 40000, 23);
  struct Case {
    const char* name;
    Bytes prefix;
    std::vector<Token> tokens;
  };
  const Case cases[] = {
      {"only the end of block", {}, {}},
      {"distance 1, length 258", {}, {{'x', 0, 0}, {0, 258, 1}}},
      {"overlapping distances 2..9", {}, {{'a', 0, 0}, {'b', 0, 0}, {'c', 0, 0}, {'d', 0, 0},
                                          {'e', 0, 0}, {'f', 0, 0}, {'g', 0, 0}, {'h', 0, 0},
                                          {'i', 0, 0}, {0, 17, 2}, {0, 30, 3}, {0, 11, 7},
                                          {0, 40, 8}, {0, 9, 9}, {0, 3, 4}, {0, 258, 5}}},
      // The destination crosses the end of the window (32,760 + 20), then the source does
      // (position 12 reading from 100 back).
      {"copies across the window's end", noise, {{0, 20, 1000}, {0, 150, 100}, {0, 258, 32768 - 300}}},
      {"distance 32,768", noise, {{0, 258, 32000}, {0, 258, 32768}, {0, 100, 32768}}},
      // In the window's second round, far from its ends: each match is copied in whole words
      // past its end, and the next one reads the previous round's bytes right there (ahead,
      // 32,768 - 3 back; onto itself; ahead again), after fills and short distances.
      {"the history just behind a match's end", longNoise,
       {{0, 3, 1}, {0, 5, 32768 - 3}, {0, 10, 32768}, {0, 20, 32760}, {0, 258, 3}, {0, 12, 32768 - 258},
        {0, 4, 9}, {0, 7, 32767}, {0, 258, 32768 - 7}, {0, 3, 2}, {0, 16, 32768 - 1}}},
      // A match that ends exactly at the window's end hands the full window on first.
      {"a match ending at the window's end", noise, {{0, 8, 100}, {'q', 0, 0}, {'r', 0, 0}, {'s', 0, 0},
                                                     {'t', 0, 0}, {0, 40, 4}, {0, 30, 33}}},
  };
  // Each case as it is (its last symbols decoded bit by bit near the input's end) and with
  // literals behind it (decoded a word at a time, the input block still long).
  for (const Case& c : cases)
    for (unsigned trailing : {0u, 40u}) {
      std::vector<Token> tokens = c.tokens;
      for (unsigned k = 0; k < trailing; ++k) tokens.push_back({'m', 0, 0});
      Bytes expected = Naive(tokens, c.prefix);
      FileResult f = InflateThroughFiles(FixedStream(tokens, c.prefix));
      EXPECT_EQ(f.result, 0) << c.name << ", " << trailing;
      EXPECT_TRUE(f.output == expected) << c.name << ", " << trailing << ": " << f.output.size() << " bytes";
      if (expected.size() < 65535) {
        MemoryResult m = InflateInMemory(FixedStream(tokens, c.prefix));
        EXPECT_EQ(m.result, 0) << c.name;
        EXPECT_TRUE(m.output == expected) << c.name;
      }
    }
}

// A distance before the stream's first byte reads the window as the previous stream left it.
TEST(BlockDecoder, DistanceBeforeTheStreamReadsTheWindowAsItStands) {
  Bytes first = MakeData(Kind::Random, 40000, 22);
  ASSERT_EQ(InflateThroughFiles(ZlibDeflate(first, 0)).result, 0);
  Bytes window(walk.SlidingWindow, walk.SlidingWindow + WindowBytes);
  // The window holds the last 40000 - 32768 bytes at its start, the rest behind them.
  for (size_t i = 0; i < WindowBytes; ++i) {
    size_t pos = i < 40000 - WindowBytes ? i + WindowBytes : i;
    ASSERT_EQ(window[i], first[pos]) << i;
  }
  // Length 10 from 5 back at position 0: five bytes from the window's end, then those again.
  // Then 20 bytes from 30,000 back (position 10 → 2,778).
  // Literals behind them keep the input long enough for the word-at-a-time decoding.
  std::vector<Token> tokens = {{0, 10, 5}, {0, 20, 30000}};
  for (int i = 0; i < 40; ++i) tokens.push_back({'k', 0, 0});
  Bytes stream = FixedStream(tokens);
  MemoryResult r = InflateInMemory(stream);
  ASSERT_EQ(r.result, 0);
  Bytes expected;
  for (int i = 0; i < 10; ++i) expected.push_back(window[WindowBytes - 5 + i % 5]);
  for (int i = 0; i < 20; ++i) expected.push_back(window[2778 + i]);
  expected.insert(expected.end(), 40, 'k');
  EXPECT_TRUE(r.output == expected);
}

TEST(BlockDecoder, InvalidFixedSymbolsAreDamagedData) {
  struct Case {
    const char* name;
    unsigned lengthSymbol;  // 286 or 287, or a valid length followed by distance code 30/31
    unsigned distanceCode;
  };
  const Case cases[] = {{"symbol 286", 286, 0}, {"symbol 287", 287, 0},
                        {"distance 30", 257, 30}, {"distance 31", 257, 31}};
  // One literal before the symbol: decoded near the input's end, bit by bit; 3,000: deep in
  // the input, where the decoder refills from the block a word at a time.
  for (unsigned literals : {1u, 3000u}) {
    for (const Case& c : cases) {
      BitWriter w;
      FixedBlock(w, true);
      for (unsigned k = 0; k < literals; ++k) FixedLiteral(w, 'q' + k % 7);
      FixedLiteral(w, c.lengthSymbol);
      if (c.lengthSymbol == 257) w.Code(c.distanceCode, 5);
      for (unsigned k = 0; k < 64; ++k) FixedLiteral(w, 'z');
      EndFixedBlock(w);
      w.Bits(0, 16);
      EXPECT_EQ(InflateInMemory(w.Finish()).result, 1) << c.name << " after " << literals << " literals";
    }
  }
}

// ---- Dynamic blocks -----------------------------------------------------------------------

TEST(BlockDecoder, DynamicBlockAcceptanceRules) {
  struct Case {
    const char* name;
    Bytes stream;
    uint16_t result;
    std::string output;  // when result is 0
  };
  std::vector<Case> cases;
  DynamicCode small = SmallCode();
  {
    BitWriter w;
    small.Header(w, true);
    small.Literal(w, 'a');
    small.Literal(w, 257);  // length 3
    small.Distance(w, 0);   // distance 1
    small.Literal(w, 256);
    cases.push_back({"single distance code of length 1", w.Finish(), 0, "aaaa"});
  }
  {
    BitWriter w;  // the vacant one-bit distance code
    small.Header(w, true);
    small.Literal(w, 'a');
    small.Literal(w, 257);
    w.Code(1, 1);
    small.Literal(w, 256);
    cases.push_back({"vacant distance code", w.Finish(), 1, ""});
  }
  for (unsigned hlit : {30u, 31u}) {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(hlit, 5).Bits(0, 5).Bits(0, 4);
    cases.push_back({"HLIT above 29", w.Finish(), 1, ""});
  }
  for (unsigned hdist : {30u, 31u}) {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(hdist, 5).Bits(0, 4);
    cases.push_back({"HDIST above 29", w.Finish(), 1, ""});
  }
  {
    BitWriter w;  // 258 lengths, runs of 138 + 138 zeros
    WriteDynamicHeader(w, true, {1, 0, StandardCodeLengthCode(), {{18, 127}, {18, 127}}});
    cases.push_back({"run past the end of the lengths", w.Finish(), 1, ""});
  }
  {
    BitWriter w;  // 259 lengths: 253 zeros, two ones, then six copies of the one
    std::vector<CodeLengthSymbol> s = {{18, 127}, {18, 127 - 23}, {1, 0}, {1, 0}, {16, 3}};
    WriteDynamicHeader(w, true, {0, 1, StandardCodeLengthCode(), s});
    cases.push_back({"repeat past the end", w.Finish(), 1, ""});
  }
  {
    BitWriter w;  // 'a' 1 bit and end of block 2 bits: one two-bit code vacant
    std::vector<uint16_t> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 2;
    DynamicCode(lit, {0}).Header(w, true);
    cases.push_back({"incomplete literal/length code", w.Finish(), 1, ""});
  }
  {
    BitWriter w;
    std::vector<uint16_t> lit(257, 0);
    lit['a'] = lit['b'] = lit[256] = 1;
    DynamicCode(lit, {0}).Header(w, true);
    cases.push_back({"over-subscribed literal/length code", w.Finish(), 2, ""});
  }
  {
    BitWriter w;
    std::vector<uint16_t> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 1;
    DynamicCode(lit, {1, 1, 1}).Header(w, true);
    cases.push_back({"over-subscribed distance code", w.Finish(), 2, ""});
  }
  {
    BitWriter w;
    std::vector<uint16_t> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 1;
    DynamicCode(lit, {1, 2}).Header(w, true);
    cases.push_back({"incomplete distance code", w.Finish(), 1, ""});
  }
  {
    BitWriter w;
    std::array<uint16_t, 19> cl{};
    cl[0] = cl[1] = cl[2] = 1;
    WriteDynamicHeader(w, true, {0, 0, cl, {}});
    cases.push_back({"over-subscribed code-length code", w.Finish(), 2, ""});
  }
  {
    BitWriter w;
    std::array<uint16_t, 19> cl{};
    cl[0] = 1;
    cl[1] = 2;
    WriteDynamicHeader(w, true, {0, 0, cl, {}});
    cases.push_back({"incomplete code-length code", w.Finish(), 1, ""});
  }
  {
    BitWriter w;  // no code-length code at all: not one length can be read
    WriteDynamicHeader(w, true, {0, 0, {}, {}});
    w.Bits(0, 32);
    cases.push_back({"code-length code without codes", w.Finish(), 1, ""});
  }
  {
    // One code-length symbol, 8, of length 1: both bit values give it, so all 258 lengths
    // are 8 and the literal/length code is over-subscribed. Refusing the second bit value
    // would give 1 instead.
    BitWriter w;
    std::array<uint16_t, 19> cl{};
    cl[8] = 1;
    WriteDynamicHeader(w, true, {0, 0, cl, {}});
    for (int i = 0; i < 258; ++i) w.Bits(i & 1, 1);
    cases.push_back({"single code-length code of length 1", w.Finish(), 2, ""});
  }
  {
    BitWriter w;  // 16 as the first code length repeats length 0
    std::vector<CodeLengthSymbol> s = {{16, 0}, {18, 83}, {1, 0}, {18, 127}, {18, 9}, {2, 0}, {2, 0}, {1, 0}};
    WriteDynamicHeader(w, true, {1, 0, StandardCodeLengthCode(), s});
    small.Literal(w, 'a');
    small.Literal(w, 257);
    small.Distance(w, 0);
    small.Literal(w, 256);
    cases.push_back({"repeat as the first length", w.Finish(), 0, "aaaa"});
  }
  {
    // A run of zeros from the literal/length lengths into the distance lengths: symbols 258
    // and 259 and distance codes 0 and 1 are zeros of one run; distance code 2 has 1 bit.
    BitWriter w;
    std::vector<uint16_t> lit(260, 0);
    lit['a'] = 1;
    lit[256] = lit[257] = 2;
    DynamicCode code(lit, {0, 0, 1});
    std::vector<CodeLengthSymbol> s;
    for (unsigned i = 0; i < 258; ++i) s.push_back({lit[i], 0});
    s.push_back({17, 1});  // four zeros
    s.push_back({1, 0});
    WriteDynamicHeader(w, true, {3, 2, StandardCodeLengthCode(), s});
    for (int i = 0; i < 3; ++i) code.Literal(w, 'a');
    code.Literal(w, 257);
    code.Distance(w, 2);  // distance 3
    code.Literal(w, 256);
    cases.push_back({"zero run across into the distance lengths", w.Finish(), 0, "aaaaaa"});
  }
  {
    BitWriter w;  // no distance code: literals only decode normally
    std::vector<uint16_t> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 1;
    DynamicCode code(lit, {0});
    code.Header(w, true);
    code.Literal(w, 'a');
    code.Literal(w, 'a');
    code.Literal(w, 256);
    cases.push_back({"no distance code, only literals", w.Finish(), 0, "aa"});
  }
  {
    BitWriter w;  // ... but a length symbol then finds no distance table
    std::vector<uint16_t> lit(258, 0);
    lit['a'] = 1;
    lit[256] = lit[257] = 2;
    DynamicCode code(lit, {0});
    code.Header(w, true);
    code.Literal(w, 'a');
    code.Literal(w, 257);
    w.Bits(0, 24);
    cases.push_back({"length without a distance code", w.Finish(), 1, ""});
  }
  {
    BitWriter w;  // no literal/length code at all
    DynamicCode(std::vector<uint16_t>(257, 0), {1}).Header(w, true);
    w.Bits(0, 24);
    cases.push_back({"no literal/length code", w.Finish(), 1, ""});
  }
  for (const Case& c : cases) {
    MemoryResult r = InflateInMemory(c.stream);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(std::string(r.output.begin(), r.output.end()), c.output) << c.name;
  }
}

// ---- Input that ends too early, output that does not fit ----------------------------------

// Every cut of a valid stream stops with result 1, reads nothing beyond the bytes it was given
// (the source is an exact-size copy) and takes no more than the allowed repeats of its last
// byte.
TEST(BlockDecoder, TruncatedInputStopsWithResultOne) {
  Bytes data = MakeData(Kind::Text, 3000, 31);
  Bytes tail = MakeData(Kind::Random, 300, 32);
  data.insert(data.end(), tail.begin(), tail.end());
  const std::pair<const char*, Bytes> streams[] = {
      {"dynamic", ZlibDeflate(data, 9)},
      {"fixed", ZlibDeflate(data, 6, Z_FIXED)},
      {"stored", ZlibDeflate(tail, 0)},
  };
  for (const auto& [name, stream] : streams) {
    ASSERT_EQ(InflateInMemory(stream).result, 0) << name;
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      Bytes part(stream.begin(), stream.begin() + cut);
      MemoryResult r = InflateInMemory(part);
      ASSERT_EQ(r.result, 1) << name << " cut at " << cut;
      ASSERT_TRUE(r.output.empty()) << name << " cut at " << cut;
      ASSERT_LE(walk.inflateState.pastEndBytes, PastEndByteLimit + 1) << name << " cut at " << cut;
    }
  }
}

// In file mode the same cut shows up as a short output whose CRC is wrong, and the package is
// read no further than compressedLeft.
TEST(BlockDecoder, TruncatedEntryReadsNoFurtherThanItsCompressedSize) {
  Bytes data = MakeData(Kind::Binary, 100000, 33);
  Bytes stream = ZlibDeflate(data, 6);
  Bytes part(stream.begin(), stream.begin() + stream.size() / 2);
  FileResult f = InflateThroughFiles(part, 3, 4096);
  EXPECT_EQ(f.abortCode, 0);
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.leftUnread, 0u);
  EXPECT_LT(f.output.size(), data.size());
  EXPECT_TRUE(std::equal(f.output.begin(), f.output.end(), data.begin()));
}

TEST(BlockDecoder, MemoryModeNeverWritesPastItsDestination) {
  Bytes data = MakeData(Kind::Text, 40000, 41);
  Bytes stream = ZlibDeflate(data, 9);
  struct Case {
    size_t destination, decoded;
    uint16_t result;
  };
  // Below the window the output leaves at the end of the stream; above it, when the window
  // fills first.
  const Case cases[] = {{3584, 3584, 1}, {39999, 39999, 1}, {40000, 40000, 0}, {40001, 40000, 0},
                        {0, 0, 1},       {32768, 32768, 1}, {32767, 32767, 1}};
  for (const Case& c : cases) {
    MemoryResult r = InflateInMemory(stream, c.destination);  // checks the guard bytes too
    EXPECT_EQ(r.result, c.result) << c.destination;
    EXPECT_EQ(r.output.size(), c.decoded) << c.destination;
    EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), data.begin())) << c.destination;
  }
}

// ---- The block's tables on every way out --------------------------------------------------

// A memory-mode decode into out with the allocation seam armed by arm (every failing
// allocation of a stream, and the release on the unwind, are the fault loops' test).
struct SeamRun {
  int abortCode;
  uint16_t result;
  std::string err;
  long heapKept;
};
SeamRun DecodeWithSeam(const Bytes& stream, Bytes& out, const std::function<void()>& arm) {
  EnsureRuntimeBlocks();
  SeamRun r{};
  testing::internal::CaptureStderr();
  r.result = 99;
  r.heapKept = testing_support::HeapKeptBy([&] {
    r.abortCode = testing_support::RunUnderAbortFrame(walk, [&] {
      EnterMemoryMode(walk, stream.data(), static_cast<uint16_t>(stream.size()), out.data(),
                      static_cast<uint16_t>(out.size()));
      arm();
      r.result = InflateStream(walk);
    });
  });
  LeaveMemoryMode(walk);
  r.err = testing::internal::GetCapturedStderr();
  run.exitStatus = 0;
  return r;
}

// Fixed blocks decode with tables built once for the run in static storage: however many
// there are, they allocate nothing, so no fixed block can run out of memory, while each
// dynamic block of the same stream still builds and frees its own tables. The allocations of
// a stream are counted by a fault loop: one fault fired for each.
TEST(BlockDecoder, FixedBlocksAllocateNothingDynamicBlocksTheirOwnTables) {
  Bytes data = MakeData(Kind::Text, 5000, 52);
  Bytes dynamicStream = ZlibDeflate(data, 9);
  Bytes fixedStream = ZlibDeflate(data, 9, Z_FIXED);
  // 1,000 fixed blocks of one literal each, then an empty stored block: the last block of the
  // stream, or one that ends the fixed part on a byte boundary in front of the dynamic stream.
  std::string manyOutput;
  auto manyFixedBlocks = [&manyOutput](bool last) {
    BitWriter w;
    manyOutput.clear();
    for (unsigned b = 0; b < 1000; ++b) {
      FixedBlock(w, false);
      FixedLiteral(w, 'a' + b % 26);
      EndFixedBlock(w);
      manyOutput += static_cast<char>('a' + b % 26);
    }
    StoredBlock(w, last, {});
    return w.Finish();
  };
  Bytes manyFixed = manyFixedBlocks(true);
  Bytes mixed = manyFixedBlocks(false);
  mixed.insert(mixed.end(), dynamicStream.begin(), dynamicStream.end());
  std::string text(data.begin(), data.end());

  auto allocations = [](const Bytes& stream, const std::string& expected) {
    Bytes out(expected.size() + 16);
    return testing_support::UntilNoFaultFires(
        testing_support::AllocationFaults(),
        [&](const std::function<void()>& arm) { return DecodeWithSeam(stream, out, arm); },
        [&](const testing_support::FaultPass& pass, const SeamRun& r) {
          if (heap_probe::Exact()) {
            EXPECT_EQ(r.heapKept, 0);
          }
          if (pass.fired) {
            EXPECT_EQ(r.err, testing_support::MessageBoxLine("not enough memory"));
            return;
          }
          EXPECT_EQ(r.result, 0);
          EXPECT_EQ(r.err, "");
          EXPECT_EQ(std::string(out.begin(), out.begin() + expected.size()), expected);
        });
  };
  unsigned dynamicAllocations = allocations(dynamicStream, text);
  EXPECT_GE(dynamicAllocations, 2u);  // the literal/length table (the code-length code first), the distance table
  EXPECT_EQ(allocations(fixedStream, text), 0u);
  EXPECT_EQ(allocations(manyFixed, manyOutput), 0u);
  EXPECT_EQ(allocations(mixed, manyOutput + text), dynamicAllocations);
}

}  // namespace
