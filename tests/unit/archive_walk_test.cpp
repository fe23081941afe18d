// The archive walk on archives made record by record: what is extracted, what is passed over,
// and the message every kind of damage ends in.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "core/data_path.h"
#include "job/target_path.h"
#include "walk_harness.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ExtractionHarness;
using testing_support::ReadFile;
using testing_support::MessageBoxLine;
using testing_support::ZipBuilder;
using testing_support::ZipEntrySpec;

const std::string kInvalidHeader = MessageBoxLine("Invalid ZIP header.  Possible cause: file transfer error.");

// Message 32 naming the entry at fault.
std::string InvalidEntry(const std::string& name) {
  return MessageBoxLine("Invalid ZIP header.  Possible cause: file transfer error.\nEntry: " + name);
}

// The line that names an entry passed over.
std::string PassedOver(const std::string& name) {
  return MessageBoxLine(name + " is passed over: no file may be made under that name.");
}

std::string ReadErrorFor(const ExtractionHarness& h) {
  return MessageBoxLine("Error reading " + h.archivePath() +
               ".  Possible cause: bad disk or file transfer error.");
}

// Every path under root, relative, sorted.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WalkArchive, StoredAndDeflatedEntriesComeOutWithTheirFoldersAndDates) {
  ExtractionHarness h;
  std::string big(70000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("abcdefgh"[(i * 7 + i / 13) % 8]);
  std::string archive = ZipBuilder::Archive({
      {.name = "a/b/c.txt", .content = "stored text"},
      {.name = "a/b/d.txt", .content = big, .method = 8},
      {.name = "empty.bin", .content = ""},
      {.name = "dir/", .content = ""},
      {.name = "z.txt", .content = std::string(2049, 'z')},
  });
  auto outcome = h.Extract(archive);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.messages, "");
  EXPECT_EQ(Tree(h.target()), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "a/b/d.txt",
                                                         "empty.bin", "z.txt"}));
  EXPECT_EQ(ReadFile(h / "a/b/c.txt"), "stored text");
  EXPECT_EQ(ReadFile(h / "a/b/d.txt"), big);
  EXPECT_EQ(ReadFile(h / "empty.bin"), "");
  EXPECT_EQ(ReadFile(h / "z.txt"), std::string(2049, 'z'));
  // 2025-04-20 13:26:52 local time, the builder's default date.
  struct stat st;
  ASSERT_EQ(stat((h / "empty.bin").c_str(), &st), 0);
  struct tm local;
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2025);
  EXPECT_EQ(local.tm_mon + 1, 4);
  EXPECT_EQ(local.tm_mday, 20);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 26);
  EXPECT_EQ(local.tm_sec, 52);
  EXPECT_EQ(walk.outputHandle, 0);
}

// Each entry counts its whole units of 2,048 bytes, its last partial block included, and the
// count runs on across entries.
TEST(WalkArchive, EveryEntryCountsItsWhole2048ByteUnits) {
  const struct {
    size_t size;
    uint32_t counted;
  } cases[] = {{0, 0},
               {1000, 0},
               {2048, 2048},
               {2049, 2048},
               {5000, 4096},
               {DataBlockBytes, DataBlockBytes},
               {DataBlockBytes + 1, DataBlockBytes},
               {2 * DataBlockBytes + 904, 2 * DataBlockBytes},
               {2 * DataBlockBytes + 5000, 2 * DataBlockBytes + 4096}};
  for (auto c : cases) {
    ExtractionHarness h;
    for (uint16_t method : {0, 8}) {
      h.ClearTarget();
      auto outcome = h.Extract(ZipBuilder::Archive({{.name = "f", .content = std::string(c.size, 'q'), .method = method}}));
      EXPECT_EQ(outcome.code, 0);
      EXPECT_EQ(walk.dataPath.bytesDone, c.counted) << c.size << " method " << method;
      EXPECT_EQ(fs::file_size(h / "f"), c.size);
    }
  }
  // Entries smaller than a block: each counts its own units.
  ExtractionHarness h;
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back({.name = "f" + std::to_string(i), .content = std::string(5000, 'r'), .method = static_cast<uint16_t>(i % 2 ? 8 : 0)});
  EXPECT_EQ(h.Extract(ZipBuilder::Archive(entries)).code, 0);
  EXPECT_EQ(walk.dataPath.bytesDone, 40u * 4096);
}

TEST(WalkArchive, RecordsInAnyOrderAndOnlyAnEndRecord) {
  ExtractionHarness h;
  ZipBuilder onlyEnd;
  onlyEnd.AddEnd("a comment the walk passes over");
  auto outcome = h.Extract(onlyEnd.bytes());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_TRUE(Tree(h.target()).empty());

  ZipBuilder centralFirst;
  ZipEntrySpec e{.name = "x.txt", .content = "x"};
  centralFirst.AddCentral(e);
  centralFirst.AddLocal(e);
  centralFirst.AddDirectory();
  centralFirst.AddEnd();
  centralFirst.AddRaw("junk behind the end record is never read");
  outcome = h.Extract(centralFirst.bytes());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(ReadFile(h / "x.txt"), "x");
}

TEST(WalkArchive, UnknownRecordsEndWithTheInvalidHeaderMessage) {
  const std::string records[] = {
      std::string("PK\x06\x06", 4) + std::string(52, '\0'),  // Zip64 end record
      std::string("PK\x06\x07", 4) + std::string(16, '\0'),  // Zip64 end locator
      std::string("PK\x06\x08", 4) + std::string(8, '\0'),   // archive extra data
      std::string("PK\x05\x05", 4) + std::string(8, '\0'),   // digital signature
      std::string("PK\x07\x08", 4) + std::string(12, '\0'),  // unannounced data descriptor
      std::string("PK00", 4),
      std::string("MZ\x90\x00", 4),
  };
  for (const std::string& record : records) {
    ExtractionHarness h;
    ZipBuilder z;
    z.AddLocal({.name = "first.txt", .content = "first"});
    z.AddRaw(record);
    z.AddLocal({.name = "second.txt", .content = "second"});
    z.AddDirectory();
    z.AddEnd();
    auto outcome = h.Extract(z.bytes());
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.messages, kInvalidHeader);
    EXPECT_EQ(ReadFile(h / "first.txt"), "first");
    EXPECT_FALSE(fs::exists(h / "second.txt"));
  }
}

// The Zip64 end record and its locator between the directory and the end record: the Zip64
// count stands for the classic one; out of their order, or with another count, the archive
// is damaged.
TEST(WalkArchive, Zip64EndRecordsCountTheEntries) {
  auto zip64End = [](uint64_t entries) {
    std::string r("PK\x06\x06", 4);
    auto put64 = [&r](uint64_t v) { r.append(reinterpret_cast<const char*>(&v), 8); };
    put64(44);                  // the record's size behind this field
    r.append(12, '\0');         // made by, needed, this disk, the directory's disk
    put64(entries);             // on this disk
    put64(entries);
    put64(0);                   // the directory's size and offset: the walk reads neither
    put64(0);
    return r;
  };
  const std::string locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');
  struct Case {
    const char* name;
    std::string tail;  // between the directory and the end record
    bool sound;
  } cases[] = {
      {"the Zip64 count agrees", zip64End(2) + locator, true},
      {"the Zip64 count is one more", zip64End(3) + locator, false},
      {"the Zip64 count wraps at 32 bits", zip64End(0x100000002ull) + locator, false},
      {"no locator", zip64End(2), false},
      {"a locator alone", locator, false},
      {"locator first", locator + zip64End(2), false},
      {"two Zip64 end records", zip64End(2) + zip64End(2) + locator, false},
  };
  for (const Case& c : cases) {
    ExtractionHarness h;
    ZipBuilder z;
    z.AddLocal({.name = "a.txt", .content = "a"});
    z.AddLocal({.name = "b.txt", .content = "b"});
    z.AddDirectory();
    z.AddRaw(c.tail);
    const uint32_t endRecord = static_cast<uint32_t>(z.bytes().size());
    z.AddEnd(0xFFFF);
    auto outcome = h.Extract(z.bytes(), 0, endRecord);
    EXPECT_EQ(outcome.code, c.sound ? 0 : 2) << c.name;
    if (!c.sound) EXPECT_EQ(outcome.messages, kInvalidHeader) << c.name;
  }
}

TEST(WalkArchive, ACutAnywhereBeforeTheEndRecordsEndGivesTheReadError) {
  ZipBuilder z;
  z.AddLocal({.name = "s.txt", .content = "stored data", .extra = "EXTRA"});
  z.AddLocal({.name = "d/e.txt", .content = std::string(300, 'd'), .method = 8});
  z.AddLocal({.name = "../refused.txt", .content = "passed over", .flags = 8, .writeDescriptor = true});
  z.AddDirectory();
  z.AddEnd();
  // A package: 300 bytes standing in for the stub, then the archive.
  const std::string stub(300, '\x7f');
  const std::string whole = stub + z.bytes();
  const size_t endOfFixedEnd = stub.size() + z.endOffset() + 22;
  ExtractionHarness h;
  for (size_t cut = stub.size(); cut < endOfFixedEnd; ++cut) {
    h.ClearTarget();
    auto outcome = h.Extract(whole.substr(0, cut), static_cast<uint32_t>(stub.size()));
    ASSERT_EQ(outcome.code, 2) << "cut at " << cut;
    // Cut behind the refused entry's header, the walk has named it first.
    if (outcome.messages != ReadErrorFor(h))
      ASSERT_EQ(outcome.messages, PassedOver("../refused.txt") + ReadErrorFor(h)) << "cut at " << cut;
  }
  auto outcome = h.Extract(whole, static_cast<uint32_t>(stub.size()));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(ReadFile(h / "s.txt"), "stored data");
  EXPECT_EQ(ReadFile(h / "d/e.txt"), std::string(300, 'd'));
}

// A local header behind a 300-byte stand-in stub: the name, no data, and whatever sizes and
// lengths the case gives (raw, so that they can lie).
std::string LocalHeaderOnly(const std::string& name, uint32_t compressedSize, uint16_t extraLength = 0,
                            uint16_t flags = 0) {
  std::string h("PK\x03\x04", 4);
  ZipBuilder::Put16(h, 20);
  ZipBuilder::Put16(h, flags);
  for (int i = 0; i < 3; ++i) ZipBuilder::Put16(h, 0);  // method, time, date
  ZipBuilder::Put32(h, 0);                               // crc-32
  ZipBuilder::Put32(h, compressedSize);
  ZipBuilder::Put32(h, 0);
  ZipBuilder::Put16(h, static_cast<uint16_t>(name.size()));
  ZipBuilder::Put16(h, extraLength);
  return h + name;
}

TEST(WalkArchive, SkipsOnlyMoveForwardAndNeverPastTheEndRecord) {
  const std::string stub(300, '\x7f');
  // A passed-over entry (a name with "..") whose size, taken as a signed 32-bit distance,
  // would go back onto its own header: 34 bytes that once held the walk for ever.
  const std::string backOntoItself = LocalHeaderOnly("../a", 0x100000000ull - 34);
  ZipBuilder wellFormed;
  wellFormed.AddLocal({.name = "first.txt", .content = "first"});
  wellFormed.AddLocal({.name = "../passed-over.txt", .content = "passed over"});
  wellFormed.AddDirectory(static_cast<uint32_t>(stub.size()));
  wellFormed.AddEnd();
  const uint32_t end = static_cast<uint32_t>(stub.size()) + wellFormed.endOffset();
  const size_t secondLocal = wellFormed.bytes().find("PK\x03\x04", 4);
  const size_t central = wellFormed.bytes().find("PK\x01\x02");
  // The same archive with one field changed (little-endian, at `at` of the archive).
  auto patched = [&](size_t at, uint32_t value, int bytes) {
    std::string a = wellFormed.bytes();
    for (int i = 0; i < bytes; ++i) a[at + i] = static_cast<char>(value >> (8 * i));
    return a;
  };
  const struct {
    const char* label;
    std::string archive;
    uint32_t endRecord;  // as the package header says; 0: not known
    std::string message;
  } cases[] = {
      // A stored entry whose sizes differ is refused before its data is looked at.
      {"back onto its own header, no end record known", backOntoItself, 0, InvalidEntry("../a")},
      // The end record's place lies behind the file's end: its directory cannot be read.
      {"back onto its own header, behind the end", backOntoItself, end, ""},
      {"2^31 forward is a negative seek", LocalHeaderOnly("../a", 0x80000000u), 0, InvalidEntry("../a")},
      {"past 2^31 - 1, with no end record known", LocalHeaderOnly("../a", 0x7FFFFFFFu), 0, InvalidEntry("../a")},
      {"up to 2^31 - 1, past the file's end", LocalHeaderOnly("../a", 0x7FFFFFFFu - 334), 0, InvalidEntry("../a")},
      // Its central record says otherwise.
      {"passed-over data past the end record", patched(secondLocal + 18, 5000, 4), end,
       InvalidEntry("../passed-over.txt")},
      {"passed-over data past the file's end", patched(secondLocal + 18, 5000, 4), 0,
       InvalidEntry("../passed-over.txt")},
      {"a local extra field past the end record", patched(secondLocal + 28, 60000, 2), end, kInvalidHeader},
      {"a local extra field past the file's end", patched(secondLocal + 28, 60000, 2), 0, ""},
      {"a central comment past the end record", patched(central + 32, 60000, 2), end, kInvalidHeader},
      {"a central comment past the file's end", patched(central + 32, 60000, 2), 0, ""},
  };
  ExtractionHarness h;
  for (const auto& c : cases) {
    h.ClearTarget();
    auto outcome = h.Extract(stub + c.archive, static_cast<uint32_t>(stub.size()), c.endRecord);
    EXPECT_EQ(outcome.code, 2) << c.label;
    // A failure behind the refused entry comes after it was named.
    std::string told = PassedOver("../passed-over.txt"), failure = outcome.messages;
    if (failure.compare(0, told.size(), told) == 0) failure.erase(0, told.size());
    EXPECT_EQ(failure, c.message.empty() ? ReadErrorFor(h) : c.message) << c.label;
  }
  // Unchanged, the archive extracts with its end record known and without.
  for (uint32_t endRecord : {end, 0u}) {
    h.ClearTarget();
    auto outcome = h.Extract(stub + wellFormed.bytes(), static_cast<uint32_t>(stub.size()), endRecord);
    EXPECT_EQ(outcome.code, 0) << outcome.messages;
    EXPECT_EQ(Tree(h.target()), std::vector<std::string>{"first.txt"});
  }
}

TEST(WalkArchive, StreamedEntriesTakeCrcAndSizesFromTheirCentralRecords) {
  const std::string stub(300, '\x7f');
  std::string big(70000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("streamed"[(i * 5 + i / 11) % 8]);
  ZipBuilder z;
  // As Python's zipfile writes to a pipe (crc-32 and sizes 0), as Info-ZIP and bsdtar do
  // (crc-32 0, the sizes they know), stored and deflated, among entries that are not streamed.
  z.AddLocal({.name = "python-stored.txt", .content = "stored, sizes unknown", .streamed = true});
  z.AddLocal({.name = "plain.txt", .content = "not streamed"});
  z.AddLocal({.name = "d/python-deflated.bin", .content = big, .method = 8, .streamed = true});
  z.AddLocal({.name = "../passed-over", .content = big, .method = 8, .streamed = true});
  z.AddLocal({.name = "empty", .content = "", .streamed = true});
  z.AddLocal({.name = "d/", .content = ""});
  z.AddLocal({.name = "zip-stored.txt", .content = std::string(5000, 's'), .streamed = true, .keepLocalSizes = true});
  z.AddLocal({.name = "zip-deflated.txt", .content = big, .method = 8, .streamed = true, .keepLocalSizes = true});
  z.AddLocal({.name = "descriptor, sizes known", .content = "old style", .flags = 8, .writeDescriptor = true});
  z.AddDirectory(static_cast<uint32_t>(stub.size()));
  z.AddEnd("a comment");
  const uint32_t end = static_cast<uint32_t>(stub.size()) + z.endOffset();
  ExtractionHarness h;
  auto outcome = h.Extract(stub + z.bytes(), static_cast<uint32_t>(stub.size()), end);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.messages, PassedOver("../passed-over") + MessageBoxLine("1 entry was passed over"));
  EXPECT_EQ(Tree(h.target()), (std::vector<std::string>{"d/", "d/python-deflated.bin", "descriptor, sizes known",
                                                         "empty", "plain.txt", "python-stored.txt",
                                                         "zip-deflated.txt", "zip-stored.txt"}));
  EXPECT_EQ(ReadFile(h / "python-stored.txt"), "stored, sizes unknown");
  EXPECT_EQ(ReadFile(h / "d/python-deflated.bin"), big);
  EXPECT_EQ(ReadFile(h / "empty"), "");
  EXPECT_EQ(ReadFile(h / "zip-stored.txt"), std::string(5000, 's'));
  EXPECT_EQ(ReadFile(h / "zip-deflated.txt"), big);
  EXPECT_EQ(ReadFile(h / "descriptor, sizes known"), "old style");

  // Without the end record the central directory cannot be found: the first streamed entry
  // is a damaged archive, before anything is made.
  h.ClearTarget();
  outcome = h.Extract(stub + z.bytes(), static_cast<uint32_t>(stub.size()), 0);
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.messages, kInvalidHeader);
  EXPECT_TRUE(Tree(h.target()).empty());
}

TEST(WalkArchive, AStreamedEntryWithoutItsCentralRecordAheadIsDamaged) {
  const std::string stub(64, '\x7f');
  const uint32_t base = static_cast<uint32_t>(stub.size());
  ZipEntrySpec one{.name = "one.txt", .content = "one", .streamed = true};
  ZipEntrySpec two{.name = "two.txt", .content = "two", .streamed = true};
  auto archive = [&](bool reversed, uint32_t directoryBase, bool wrongCrc) {
    ZipBuilder z;
    ZipEntrySpec first = one;
    if (wrongCrc) {
      first.overrideCrc = true;  // the central record's crc-32 (the local one is 0)
      first.crc = 0x12345678;
    }
    z.AddLocal(first);
    z.AddLocal(two);
    z.AddDirectory(directoryBase, reversed);
    z.AddEnd();
    return std::make_pair(stub + z.bytes(), base + z.endOffset());
  };
  ExtractionHarness h;
  // The directory in reverse order: the record at the cursor is the second entry's, so the
  // first is refused before anything is made.
  auto [reversed, reversedEnd] = archive(true, base, false);
  auto outcome = h.Extract(reversed, base, reversedEnd);
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.messages, InvalidEntry("one.txt"));
  EXPECT_TRUE(Tree(h.target()).empty());

  // Offsets that count from the archive, not from the package: no record names the header.
  h.ClearTarget();
  auto [unadjusted, unadjustedEnd] = archive(false, 0, false);
  outcome = h.Extract(unadjusted, base, unadjustedEnd);
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.messages, kInvalidHeader);
  EXPECT_TRUE(Tree(h.target()).empty());

  // The central crc-32 is the one the data must match.
  h.ClearTarget();
  auto [wrong, wrongEnd] = archive(false, base, true);
  outcome = h.Extract(wrong, base, wrongEnd);
  char text[200];
  snprintf(text, sizeof text, "ZIP damaged: file %s: Bad CRC %08x (should be 12345678).  Possible cause: file transfer error.",
           (h.target() + "/one.txt").c_str(), testing_support::Crc32Of("one"));
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.messages, MessageBoxLine(text));
}

// A directory several times the walk's read-ahead block, of records whose names vary in length
// and some with comments (one longer than the block): records straddle every refill, and each
// is still compared whole. A name changed in any one record names that entry, and only the
// entries in front of it are made.
TEST(WalkArchive, EveryCentralRecordIsComparedAcrossTheDirectorysReadAhead) {
  const std::string stub(64, '\x7f');
  const uint32_t base = static_cast<uint32_t>(stub.size());
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 100; ++i) {
    ZipEntrySpec e{.name = std::string(1 + (i * 37) % 170, static_cast<char>('a' + i % 26)) + std::to_string(i),
                   .content = std::to_string(i)};
    if (i % 9 == 4) e.centralComment = std::string(i == 31 ? 5000 : i, '#');
    entries.push_back(e);
  }
  auto package = [&](int changed) {
    ZipBuilder z;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
      ZipEntrySpec e = entries[i];
      if (i == changed) e.centralName = e.name.substr(0, e.name.size() - 1) + "x";
      z.AddLocal(e);
    }
    z.AddDirectory(base);
    z.AddEnd();
    EXPECT_GT(z.endOffset() - z.bytes().find("PK\x01\x02"), 3u * CentralBlockBytes);
    return std::make_pair(stub + z.bytes(), base + z.endOffset());
  };
  ExtractionHarness h;
  auto [whole, wholeEnd] = package(-1);
  auto outcome = h.Extract(whole, base, wholeEnd);
  EXPECT_EQ(outcome.code, 0) << outcome.messages;
  EXPECT_EQ(Tree(h.target()).size(), entries.size());
  for (int changed = 0; changed < static_cast<int>(entries.size()); ++changed) {
    SCOPED_TRACE(changed);
    h.ClearTarget();
    auto [bytes, end] = package(changed);
    outcome = h.Extract(bytes, base, end);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.messages, InvalidEntry(entries[changed].name));
    EXPECT_EQ(Tree(h.target()).size(), static_cast<size_t>(changed));
  }
}

TEST(ExtractAll, ASeekThatCannotLandOnTheArchiveGivesTheIoError) {
  ExtractionHarness h;
  auto outcome = h.Extract(ZipBuilder::Archive({{.name = "a", .content = "a"}}), 0x80000000u);
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.messages, MessageBoxLine("I/O error on file.  Possible cause: file transfer error."));
  EXPECT_FALSE(fs::exists(h / "a"));
}

TEST(WalkArchive, FolderEntriesMakeNothingAndReadNothingMore) {
  ExtractionHarness h;
  // Without bit 3: its extra field is passed over and the next entry follows.
  std::string archive = ZipBuilder::Archive({
      {.name = "folder/", .content = "", .extra = "XXXX"},
      {.name = "", .content = ""},
      {.name = "folder\\inner\\", .content = ""},
      {.name = "after.txt", .content = "after"},
  });
  auto outcome = h.Extract(archive);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(Tree(h.target()), std::vector<std::string>{"after.txt"});

  // With bit 3, its data descriptor stands where the next record is expected.
  ExtractionHarness h2;
  ZipEntrySpec folder{.name = "folder/", .content = "", .flags = 8, .writeDescriptor = true};
  outcome = h2.Extract(ZipBuilder::Archive({folder, {.name = "after.txt", .content = "after"}}));
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.messages, kInvalidHeader);
}

TEST(WalkArchive, ADescriptorAnnouncedByBit3IsPassedOver) {
  ExtractionHarness h;
  auto outcome = h.Extract(ZipBuilder::Archive({
      {.name = "a.txt", .content = "stored", .flags = 8, .writeDescriptor = true},
      {.name = "b.txt", .content = std::string(5000, 'b'), .method = 8, .flags = 8, .writeDescriptor = true},
      {.name = "c.txt", .content = "last"},
  }));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(ReadFile(h / "a.txt"), "stored");
  EXPECT_EQ(ReadFile(h / "b.txt"), std::string(5000, 'b'));
  EXPECT_EQ(ReadFile(h / "c.txt"), "last");
}

TEST(ExtractEntry, UnsupportedMethodLeavesAnEmptyFileAndSaysSo) {
  for (uint16_t method : {12, 9, 14, 1}) {
    ExtractionHarness h;
    auto outcome = h.Extract(ZipBuilder::Archive({{.name = "m.bin", .content = "data", .method = method}}));
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.messages, MessageBoxLine("Unsupported compression method"));
    EXPECT_TRUE(fs::exists(h / "m.bin"));
    EXPECT_EQ(fs::file_size(h / "m.bin"), 0u);
    EXPECT_EQ(walk.outputHandle, 0);
  }
}

TEST(ExtractEntry, ACrcMismatchShowsComputedThenExpectedAndKeepsTheFile) {
  ExtractionHarness h;
  std::string content = "the data as written";
  uint32_t real = testing_support::Crc32Of(content);
  ZipEntrySpec wrong{.name = "w.txt", .content = content, .overrideCrc = true, .crc = 0x0badf00d};
  // An encrypted entry (bit 0) is not recognised: its bytes are taken as plain data. Stored,
  // its sizes agree (the 12-byte encryption header stands for 12 bytes of the plain text).
  std::string cipher = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc" "ciphertext";
  const std::string plain = "plain text of 22 bytes";
  ZipEntrySpec encrypted{.name = "e.txt", .content = plain, .flags = 1, .rawData = &cipher};
  const struct {
    ZipEntrySpec entry;
    std::string expectedFile;
    uint32_t computed, expected;
  } cases[] = {
      {wrong, content, real, 0x0badf00d},
      {encrypted, cipher, testing_support::Crc32Of(cipher), testing_support::Crc32Of(plain)},
  };
  for (const auto& c : cases) {
    auto outcome = h.Extract(ZipBuilder::Archive({c.entry}));
    char text[200];
    snprintf(text, sizeof text, "ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file transfer error.",
             (h.target() + "/" + c.entry.name).c_str(), c.computed, c.expected);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.messages, MessageBoxLine(text));
    EXPECT_EQ(ReadFile(h / c.entry.name), c.expectedFile);
  }
}

// The entry's data is read in blocks bounded by its compressed size; a stream that ends early
// stops the reading, and the walk reads its next record from there. Padding read with the
// stream's last block is dropped and the walk goes on behind the entry (the read took nothing
// of the next record); padding behind that block is met as the next record.
TEST(ExtractEntry, ADeflateStreamEndingEarlyLeavesItsUnreadBytesToTheWalk) {
  const std::string content = "short stream";
  const std::string stream = testing_support::RawDeflate(content);
  const struct {
    size_t padding;
    bool walkGoesOn;
  } cases[] = {
      {100, true},
      {DataBlockBytes - stream.size(), true},       // stream and padding fill the first block
      {DataBlockBytes - stream.size() + 1, false},  // one byte of padding behind it
      {DataBlockBytes + 1000, false},
  };
  for (const auto& c : cases) {
    ExtractionHarness h;
    std::string data = stream + std::string(c.padding, 'P');
    ZipEntrySpec e{.name = "s.txt", .content = content, .method = 8, .rawData = &data};
    auto outcome = h.Extract(ZipBuilder::Archive({e, {.name = "t.txt", .content = "t"}}));
    EXPECT_EQ(outcome.code, c.walkGoesOn ? 0 : 2) << c.padding;
    EXPECT_EQ(outcome.messages, c.walkGoesOn ? "" : kInvalidHeader) << c.padding;
    EXPECT_EQ(ReadFile(h / "s.txt"), content) << c.padding;
    EXPECT_EQ(fs::exists(h / "t.txt"), c.walkGoesOn) << c.padding;
    if (c.walkGoesOn) {
      EXPECT_EQ(ReadFile(h / "t.txt"), "t") << c.padding;
    }
  }
}

TEST(ReadEntryName, NamesUpToTheBufferAreReadLongerOnesAreAnInvalidHeader) {
  const struct {
    size_t localLength, centralLength;
    int code;
  } cases[] = {{261, 10, 0}, {262, 10, 2}, {10, 261, 0}, {10, 262, 2}, {2000, 10, 2}};
  for (auto c : cases) {
    ExtractionHarness h;
    // Folder entries, so that only the name's length matters, not the path's.
    ZipEntrySpec e{.name = std::string(c.localLength - 1, 'n') + "/", .content = ""};
    e.centralName = std::string(c.centralLength - 1, 'c') + "/";
    auto outcome = h.Extract(ZipBuilder::Archive({e}));
    EXPECT_EQ(outcome.code, c.code) << c.localLength << "/" << c.centralLength;
    EXPECT_EQ(outcome.messages, c.code ? kInvalidHeader : "");
  }
}

TEST(ConvertEntryName, Cp437NamesBecomeUtf8AndUtf8NamesStay) {
  const struct {
    std::string stored;
    uint16_t flags;
    std::string onDisk;
  } cases[] = {
      {"plain-ascii.txt", 0, "plain-ascii.txt"},
      {"caf\x82.txt", 0, "caf\xc3\xa9.txt"},          // é
      {"\x8e\x99\x9a.txt", 0, "\xc3\x84\xc3\x96\xc3\x9c.txt"},  // ÄÖÜ
      {"box\xc9\xcd\xbb", 0, "box\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},  // ╔═╗
      {"caf\xc3\xa9.txt", Utf8NameFlag, "caf\xc3\xa9.txt"},
      {"caf\xc3\xa9.txt", 0, "caf\xc3\xa9.txt"},  // UTF-8 without the flag, as Unix zips are
      {"\xc3\x28.txt", 0, "\xe2\x94\x9c(.txt"},  // not UTF-8: CP437 ├(
  };
  for (const auto& c : cases) {
    ExtractionHarness h;
    auto outcome = h.Extract(ZipBuilder::Archive({{.name = c.stored, .content = "x", .flags = c.flags}}));
    EXPECT_EQ(outcome.code, 0) << c.onDisk;
    EXPECT_EQ(Tree(h.target()), std::vector<std::string>{c.onDisk});
  }
  // A name that grows past the buffer is refused: 130 two-byte characters and '/' fit, 131 not.
  for (size_t count : {130, 131}) {
    ExtractionHarness h;
    auto outcome = h.Extract(ZipBuilder::Archive({{.name = std::string(count, '\x82') + "/", .content = ""}}));
    EXPECT_EQ(outcome.code, count == 130 ? 0 : 2);
    EXPECT_EQ(outcome.messages, count == 130 ? "" : kInvalidHeader);
  }
}

// A Unicode Path extra field gives the name when it was made for exactly the header's name
// bytes (version 1, their CRC-32) and the flags lack bit 11; else the header's name stands.
// The field's name then passes every check a header name passes, and the local entry and its
// central record must give the same name, each by its own extra field.
TEST(WalkArchive, AUnicodePathFieldNamesTheEntryWhenItWasMadeForItsHeaderName) {
  using testing_support::UnicodePathField;
  const std::string greek = "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.txt";  // Ελληνικά.txt
  const std::string standIn = "greek___.txt";
  const std::string field = UnicodePathField(standIn, greek);
  const std::string timeBlock("UT\x05\x00\x03\x5a\x6b\x94\x5a", 9);
  const std::string filler = std::string("\xfe\xca", 2) + "\x40\x9c" + std::string(40000, 'f');  // 40,004 bytes
  const struct {
    const char* label;
    std::string name;
    uint16_t flags;
    std::string localExtra, centralExtra;
    std::string message;
    std::vector<std::string> written;
  } cases[] = {
      {"an ASCII stand-in", standIn, 0, field, field, "", {greek}},
      {"behind another block", standIn, 0, timeBlock + field, timeBlock + field, "", {greek}},
      {"for CP437 bytes (0x84 alone would be \xc3\xa4)", "\x84pfel.txt", 0, UnicodePathField("\x84pfel.txt", "\xc3\x84pfel.txt"),
       UnicodePathField("\x84pfel.txt", "\xc3\x84pfel.txt"), "", {"\xc3\x84pfel.txt"}},
      {"a CP437 name without the field", "\x84pfel.txt", 0, "", "", "", {"\xc3\xa4pfel.txt"}},
      {"behind an extra field of 40,004 bytes, longer than both buffers", standIn, 0, field + filler, field + filler, "", {greek}},
      {"a stale CRC", standIn, 0, UnicodePathField(standIn, greek, 1, 1), UnicodePathField(standIn, greek, 1, 1), "", {standIn}},
      {"version 2", standIn, 0, UnicodePathField(standIn, greek, 2), UnicodePathField(standIn, greek, 2), "", {standIn}},
      {"too short for its CRC", standIn, 0, std::string("\x75\x70\x03\x00\x01\x02\x03", 7),
       std::string("\x75\x70\x03\x00\x01\x02\x03", 7), "", {standIn}},
      {"running past the extra field", standIn, 0, field.substr(0, field.size() - 3), field.substr(0, field.size() - 3), "", {standIn}},
      {"an empty name", standIn, 0, UnicodePathField(standIn, ""), UnicodePathField(standIn, ""), "", {standIn}},
      {"bit 11: the header's UTF-8 name wins", "gr\xc3\xbcne.txt", Utf8NameFlag, UnicodePathField("gr\xc3\xbcne.txt", greek),
       UnicodePathField("gr\xc3\xbcne.txt", greek), "", {"gr\xc3\xbcne.txt"}},
      {"a '..' in the field's name", standIn, 0, UnicodePathField(standIn, "../" + greek), UnicodePathField(standIn, "../" + greek),
       PassedOver("../" + greek) + MessageBoxLine("1 entry was passed over"), {}},
      {"a NUL in the field's name", standIn, 0, UnicodePathField(standIn, std::string("a\0b.txt", 7)),
       UnicodePathField(standIn, std::string("a\0b.txt", 7)), InvalidEntry("a"), {}},
      {"a name longer than the buffer", "d/", 0, UnicodePathField("d/", std::string(261, 'n') + "/"),
       UnicodePathField("d/", std::string(261, 'n') + "/"), kInvalidHeader, {}},
      {"a folder name that fills the buffer", "d/", 0, UnicodePathField("d/", std::string(260, 'n') + "/"),
       UnicodePathField("d/", std::string(260, 'n') + "/"), "", {}},
      {"only in the local header", standIn, 0, field, "", InvalidEntry(greek), {}},
      {"only in the central record", standIn, 0, "", field, InvalidEntry(standIn), {}},
  };
  const mode_t mask = umask(022);
  umask(mask);
  ExtractionHarness h;
  for (const auto& c : cases) {
    // The central record's Unix mode reaches the file by the central record's name. A folder
    // entry carries no data.
    ZipEntrySpec e{.name = c.name, .content = c.name.back() == '/' ? "" : "data", .flags = c.flags, .unixMode = 0100751,
                   .extra = c.localExtra, .centralExtra = c.centralExtra};
    ZipBuilder z;
    z.AddLocal(e);
    z.AddDirectory();
    z.AddEnd();
    h.ClearTarget();
    auto outcome = h.Extract(z.bytes(), 0, z.endOffset());
    // A name passed over ends nothing; the others end the walk with their message.
    const bool fails = !c.message.empty() && c.message.find("passed over") == std::string::npos;
    EXPECT_EQ(outcome.code, fails ? 2 : 0) << c.label;
    EXPECT_EQ(outcome.messages, c.message) << c.label;
    EXPECT_EQ(Tree(h.target()), c.written) << c.label;
    if (c.written.size() == 1) {
      EXPECT_EQ(ReadFile(h / c.written[0]), "data") << c.label;
      struct stat st;
      ASSERT_EQ(stat((h / c.written[0]).c_str(), &st), 0) << c.label;
      EXPECT_EQ(st.st_mode & 0777, 0751u & ~mask) << c.label;
    }
  }
  // Without the end record the directory is not read (as on Windows, which compares no names):
  // the local header's field alone names the entry.
  h.ClearTarget();
  auto outcome = h.Extract(ZipBuilder::Archive({{.name = standIn, .content = "data", .extra = field}}));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(Tree(h.target()), std::vector<std::string>{greek});
}

TEST(WalkArchive, AHostileArchiveWritesNothingOutsideTheTargetFolder) {
  ExtractionHarness h;
  const std::string outside = h.dir().path().string();
  const std::string absolute = outside + "/abs-evil";
  const std::string names[] = {
      "../evil1", "..\\evil2", "a/../../evil3", "a\\..\\..\\evil4", "./../evil5", "..",
      "a/..", "/" + outside.substr(1) + "/abs-evil", absolute, "//" + outside.substr(1) + "/abs-evil2",
      "C:\\evil6", "C:/evil7", "C:evil8", "\\\\server\\share\\evil9", "/", "\\", "///", "\\\\",
      "", "../", "..\\..\\..\\..\\..\\..\\tmp\\evil10",
  };
  std::vector<ZipEntrySpec> entries;
  for (const std::string& n : names) {
    // Names that end in a separator are folder entries: they carry no data the walk passes.
    bool folder = n.empty() || n.back() == '/' || n.back() == '\\';
    entries.push_back({.name = n, .content = folder ? "" : "hostile " + n});
  }
  auto outcome = h.Extract(ZipBuilder::Archive(entries));
  EXPECT_EQ(outcome.code, 0) << outcome.messages;
  // Next to the target folder there is only what the harness put there.
  std::vector<std::string> besides;
  for (const auto& e : fs::directory_iterator(outside)) besides.push_back(e.path().filename());
  std::sort(besides.begin(), besides.end());
  EXPECT_EQ(besides, (std::vector<std::string>{"package.zip", "target"}));
  EXPECT_FALSE(fs::exists("/tmp/evil10"));
  // What did land is inside, under names that keep no way out.
  for (const std::string& p : Tree(h.target())) EXPECT_EQ(p.find(".."), std::string::npos) << p;
  EXPECT_TRUE(fs::exists(h.target() + "/" + outside + "/abs-evil"));
  EXPECT_TRUE(fs::exists(h.target() + "/C:/evil6"));
}

TEST(OutputSink, VerifiesEveryCrcWithoutMakingAnything) {
  ExtractionHarness h;
  std::string archive = ZipBuilder::Archive({
      {.name = "a/b.txt", .content = std::string(9000, 'v'), .method = 8, .unixMode = 0100755},
      {.name = "c.txt", .content = "stored"},
  });
  walk.verifyOnly = true;
  auto good = h.Extract(archive);
  ZipEntrySpec bad{.name = "bad.txt", .content = "x", .overrideCrc = true, .crc = 1};
  auto damaged = h.Extract(ZipBuilder::Archive({bad}));
  walk.verifyOnly = false;
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.messages, "");
  EXPECT_EQ(damaged.code, 2);
  EXPECT_NE(damaged.messages.find("Bad CRC"), std::string::npos);
  EXPECT_TRUE(Tree(h.target()).empty());
}

TEST(FormatUnzippingText, NamesTheFileBeingWritten) {
  const struct {
    const char* path;
    const char* text;
  } cases[] = {{"T\\a\\b\\c.txt", "Unzipping c.txt"}, {"T\\x", "Unzipping x"}, {"name", "Unzipping name"}};
  for (auto c : cases) {
    std::strcpy(walk.EntryPathAnsi, c.path);
    char out[UnzippingTextBytes];
    FormatUnzippingText(walk, out);
    EXPECT_STREQ(out, c.text);
  }
  std::string longest(PathChars, 'L');
  std::strcpy(walk.EntryPathAnsi, longest.c_str());
  char out[UnzippingTextBytes + 4];
  std::memset(out, '#', sizeof out);
  FormatUnzippingText(walk, out);
  EXPECT_EQ(std::string(out), "Unzipping " + longest);
  EXPECT_EQ(out[UnzippingTextBytes], '#');
}

}  // namespace

// What the stub writes is what every reader of the directory lists: each local entry must
// agree with the central record at the cursor, or the walk ends with message 32 naming it,
// before its data is written; the records left over are counted at the end record.
TEST(WalkArchive, LocalEntriesThatDisagreeWithTheirCentralRecordsAreRefused) {
  const ZipEntrySpec a{.name = "a.txt", .content = "first"};
  const ZipEntrySpec b{.name = "b.txt", .content = "second", .method = 8};
  const std::string raw = "";  // stored: no bytes, though the header says 5
  struct Central {
    ZipEntrySpec spec;
    int local;  // index of the local entry it names (its offset)
    uint32_t crcDelta = 0, sizeDelta = 0;
  };
  const struct {
    const char* label;
    std::vector<ZipEntrySpec> locals;
    std::vector<Central> centrals;
    std::string message;
    std::vector<std::string> written;  // what stands when the walk ends
  } cases[] = {
      {"a local entry no central record names", {a, {.name = "hidden.exe", .content = "x"}, b},
       {{a, 0}, {b, 2}}, InvalidEntry("hidden.exe"), {"a.txt"}},
      {"two central records name one local entry", {a, b}, {{a, 0}, {{.name = "copy.txt", .content = "first"}, 0}, {b, 1}},
       InvalidEntry("b.txt"), {"a.txt"}},
      {"a second record for the last entry", {a}, {{a, 0}, {{.name = "copy.txt", .content = "first"}, 0}},
       kInvalidHeader, {"a.txt"}},
      {"the central name differs", {a, b}, {{a, 0}, {{.name = "shown.txt", .content = b.content, .method = 8}, 1}},
       InvalidEntry("b.txt"), {"a.txt"}},
      {"the central crc-32 differs", {a, b}, {{a, 0}, {b, 1, 1}}, InvalidEntry("b.txt"), {"a.txt"}},
      {"the central compressed size differs", {a, b}, {{a, 0}, {b, 1, 0, 1}}, InvalidEntry("b.txt"), {"a.txt"}},
      {"a stored entry whose two sizes differ", {{.name = "empty?", .content = "12345", .rawData = &raw, .overrideCrc = true}},
       {{{.name = "empty?", .content = "12345"}, 0, 0}}, InvalidEntry("empty?"), {}},
      {"a NUL in a name", {{.name = std::string("evil\0.txt", 9), .content = "x"}},
       {{{.name = std::string("evil\0.txt", 9), .content = "x"}, 0}}, InvalidEntry("evil"), {}},
      {"bit 3: the sizes are the descriptor's", {{.name = "d.txt", .content = "descriptor", .flags = 8, .writeDescriptor = true}},
       {{{.name = "d.txt", .content = "descriptor", .flags = 8}, 0, 0, 7}}, "", {"d.txt"}},
  };
  ExtractionHarness h;
  for (const auto& c : cases) {
    ZipBuilder z;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> crcs, sizes;
    for (const ZipEntrySpec& e : c.locals) {
      offsets.push_back(static_cast<uint32_t>(z.bytes().size()));
      z.AddLocal(e);
      crcs.push_back(e.overrideCrc ? e.crc : testing_support::Crc32Of(e.content));
      sizes.push_back(static_cast<uint32_t>(e.rawData ? e.rawData->size()
                                            : e.method == 8 ? testing_support::RawDeflate(e.content).size()
                                                            : e.content.size()));
    }
    z.MarkDirectoryStart();
    for (const Central& r : c.centrals)
      z.AddCentral(r.spec, offsets[r.local], crcs[r.local] + r.crcDelta, sizes[r.local] + r.sizeDelta);
    z.AddEnd(static_cast<uint16_t>(c.locals.size()));
    h.ClearTarget();
    auto outcome = h.Extract(z.bytes(), 0, z.endOffset());
    EXPECT_EQ(outcome.code, c.message.empty() ? 0 : 2) << c.label;
    EXPECT_EQ(outcome.messages, c.message) << c.label;
    EXPECT_EQ(Tree(h.target()), c.written) << c.label;
  }
}

// Nothing is lost in silence: an entry passed over is named and counted, and a later entry of
// a name already written replaces the file, as it always did, and says so.
TEST(WalkArchive, EntriesPassedOverAndReplacedAreTold) {
  ExtractionHarness h;
  h.freshFolder = true;
  ZipBuilder z;
  for (const ZipEntrySpec& e : std::vector<ZipEntrySpec>{{.name = "../up.txt", .content = "1"},
                                                          {.name = "tool", .content = "first"},
                                                          {.name = "a/../../up2.txt", .content = "2"},
                                                          {.name = "./tool", .content = "second"}})
    z.AddLocal(e);
  z.AddDirectory();
  z.AddEnd();
  auto outcome = h.Extract(z.bytes(), 0, z.endOffset());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.messages, PassedOver("../up.txt") + PassedOver("a/../../up2.txt") +
                                  MessageBoxLine(h.target() + "/./tool is replaced: an earlier entry or file had the same name.") +
                                  MessageBoxLine("2 entries were passed over"));
  EXPECT_EQ(ReadFile(h / "tool"), "second");
  EXPECT_EQ(Tree(h.target()), std::vector<std::string>{"tool"});
}
