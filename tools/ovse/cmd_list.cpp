// ovse list PACKAGE [--json]: the entries as the stub's walk sees them, from the local headers
// front to back: size, method, compressed size, date and time, CRC-32 and name; a package the
// stub's walk refuses (its local entries and central records disagree) is refused too. A streamed
// entry (bit 3, its local crc-32 or compressed size 0) shows the values of its central
// record, which the walk finds with a cursor that only moves forward.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_session.h"
#include "entry_names.h"
#include "failure.h"
#include "file_io.h"
#include "json.h"
#include "le_bytes.h"
#include "zip_reader.h"

namespace ovse {
namespace {

std::string MethodName(uint16_t method) {
  if (method == 0) return "Stored";
  if (method == 8) return "Deflate";
  return "M" + std::to_string(method);  // the stub cannot extract it
}

// One entry as the walk meets it.
struct ListedEntry {
  std::string name;  // as the stub holds it (UTF-8)
  bool folder = false, streamed = false;
  uint16_t method = 0, date = 0, time = 0;
  uint64_t size = 0, compressed = 0;
  uint32_t crc = 0;
  bool zip64 = false;  // the local header's Zip64 field held the sizes (a 24-byte descriptor)
  uint64_t offset = 0;  // of the local header, from the start of the package
};

// Calls each(entry) front to back, so that a listing shows what comes before a damaged record.
void WalkLocalHeaders(const std::filesystem::path& package, const std::function<void(const ListedEntry&)>& each) {
  PackageArchive archive = LocatePackageArchive(package);
  InputFile in(package);
  uint64_t at = archive.archiveOffset;
  std::optional<ZipDirectory> central;  // read at the first streamed entry
  size_t cursor = 0;
  for (;;) {
    uint8_t sig[4];
    if (at + 4 > in.Size()) throw Failure("the archive ends at " + std::to_string(at) + " before its end record");
    in.ReadAt(at, sig, 4);
    if (sig[0] != 'P' || sig[1] != 'K') throw Failure("no ZIP record at offset " + std::to_string(at));
    if (Get32(sig) != LocalHeaderSignature) break;  // the central directory or the end: the entries are done
    const LocalHeaderInfo local = ReadLocalHeader(in, at);
    const LocalFileHeader& h = local.fixed;
    ListedEntry e;
    e.offset = at;
    e.method = h.method;
    e.date = h.date;
    e.time = h.time;
    e.crc = h.crc32;
    LocalSizes(local, e.size, e.compressed);
    e.zip64 = h.compressedSize == Zip64Marker || h.uncompressedSize == Zip64Marker;
    e.streamed = (h.flags & DataDescriptorBit) && (e.crc == 0 || e.compressed == 0);
    if (e.streamed) {
      if (archive.endRecordOffset == 0)
        throw Failure("the streamed entry at " + std::to_string(at) + " needs the end record, which is not known");
      if (!central) central = ReadZipDirectory(in, archive.endRecordOffset);
      while (cursor < central->entries.size() && central->entries[cursor].localHeaderOffset != at) ++cursor;
      if (cursor == central->entries.size())
        throw Failure("no central record (at or behind the last one used) for the streamed entry at " +
                      std::to_string(at));
      const ZipEntry& z = central->entries[cursor++];
      e.crc = z.crc;
      e.compressed = z.compressedSize;
      e.size = z.uncompressedSize;
    }
    e.name = StubName(local.name, (h.flags & Utf8NameBit) != 0, local.extra);
    e.folder = e.name.empty() || e.name.back() == '/' || e.name.back() == '\\';
    // A folder entry carries nothing the walk reads unless it is streamed; every other entry
    // its data and, with bit 3, a 16-byte descriptor.
    at = local.dataOffset;
    if (!e.folder || e.streamed) at += e.compressed + ((h.flags & DataDescriptorBit) ? (e.zip64 ? 24 : 16) : 0);
    each(e);
  }
}

// The stub's own walk over the same records, passing every entry over: a package whose
// local entries and central records disagree is refused here as the stub refuses it.
void CheckAsTheStubWalks(const std::filesystem::path& package) {
  EngineOutcome o = RunEngineCollecting(LocatePackageArchive(package), EngineMode::List, ".");
  if (o.result == 0) return;
  while (!o.messages.empty() && o.messages.back() == '\n') o.messages.pop_back();
  std::replace(o.messages.begin(), o.messages.end(), '\n', ' ');  // one line
  throw Failure(package.string() + ": " + o.messages);
}

void PrintText(const std::filesystem::path& package) {
  // The heading comes with the first entry: a file that is no package gets only the failure.
  bool headed = false;
  auto heading = [&] {
    if (!headed)
      std::printf("%10s  %-7s %10s  %-19s  %-8s  %s\n", "Length", "Method", "Size", "Date and time",
                  "CRC-32", "Name");
    headed = true;
  };
  uint64_t files = 0, total = 0, stored = 0;
  WalkLocalHeaders(package, [&](const ListedEntry& e) {
    heading();
    std::printf("%10" PRIu64 "  %-7s %10" PRIu64 "  %04u-%02u-%02u %02u:%02u:%02u  %08" PRIx32 "  %s\n",
                e.size, MethodName(e.method).c_str(), e.compressed, 1980u + (e.date >> 9), (e.date >> 5) & 15u,
                e.date & 31u, e.time >> 11, (e.time >> 5) & 63u, (e.time & 31u) * 2, e.crc,
                Printable(e.name).c_str());
    if (!e.folder) {
      ++files;
      total += e.size;
      stored += e.compressed;
    }
  });
  CheckAsTheStubWalks(package);
  heading();
  std::printf("%10" PRIu64 "  %-7s %10" PRIu64 "  %" PRIu64 " files\n", total, "", stored, files);
}

// Written only once the walk has ended, so that a failure leaves no half document.
void PrintJson(const std::filesystem::path& package) {
  std::vector<ListedEntry> listed;
  WalkLocalHeaders(package, [&](const ListedEntry& e) { listed.push_back(e); });
  CheckAsTheStubWalks(package);
  uint64_t files = 0, total = 0, stored = 0;
  std::printf("{\n  \"package\": %s,\n  \"entries\": [", Json(package.string()).c_str());
  for (size_t i = 0; i < listed.size(); ++i) {
    const ListedEntry& e = listed[i];
    std::printf("%s\n    {\"name\": %s, \"folder\": %s, \"method\": %u, \"size\": %" PRIu64
                ", \"compressedSize\": %" PRIu64 ", \"crc32\": %" PRIu32
                ", \"modified\": %s, \"streamed\": %s, \"localHeaderOffset\": %" PRIu64 "}",
                i ? "," : "", Json(e.name).c_str(), e.folder ? "true" : "false", e.method, e.size,
                e.compressed, e.crc, JsonDosTime(e.date, e.time).c_str(),
                e.streamed ? "true" : "false", e.offset);
    if (!e.folder) {
      ++files;
      total += e.size;
      stored += e.compressed;
    }
  }
  std::printf("%s],\n  \"files\": %" PRIu64 ",\n  \"size\": %" PRIu64
              ",\n  \"compressedSize\": %" PRIu64 "\n}\n",
              listed.empty() ? "" : "\n  ", files, total, stored);
}

}  // namespace

void AddListCommand(CLI::App& app) {
  auto* cmd = app.add_subcommand("list", "List the entries of a package from its local headers");
  static std::string package;
  static bool json = false;
  cmd->add_option("PACKAGE", package, "the package")->required();
  cmd->add_flag("--json", json, "Print JSON instead of text");
  cmd->callback([] { json ? PrintJson(package) : PrintText(package); });
}

}  // namespace ovse
