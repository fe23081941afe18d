// ovse list PACKAGE: the entries as the stub's walk sees them, from the local headers front
// to back: size, method, compressed size, date and time, CRC-32 and name. A streamed entry
// (bit 3, its local crc-32 or compressed size 0) shows the values of its central record, which
// the walk finds with a cursor that only moves forward.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_session.h"
#include "entry_names.h"
#include "failure.h"
#include "file_io.h"
#include "le_bytes.h"
#include "zip_reader.h"

namespace ovse {
namespace {

std::string MethodName(uint16_t method) {
  if (method == 0) return "Stored";
  if (method == 8) return "Deflate";
  return "M" + std::to_string(method);  // the stub cannot extract it
}

int List(const std::filesystem::path& package) {
  PackageArchive archive = LocatePackageArchive(package);
  InputFile in(package);
  std::printf("%10s  %-7s %10s  %-19s  %-8s  %s\n", "Length", "Method", "Size", "Date and time",
              "CRC-32", "Name");
  uint64_t at = archive.archiveOffset, files = 0, total = 0, stored = 0;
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
    uint32_t crc = h.crc32, compressed = h.compressedSize, size = h.uncompressedSize;
    const bool streamed = (h.flags & DataDescriptorBit) && (crc == 0 || compressed == 0);
    if (streamed) {
      if (archive.endRecordOffset == 0)
        throw Failure("the streamed entry at " + std::to_string(at) + " needs the end record, which is not known");
      if (!central) central = ReadZipDirectory(in, archive.endRecordOffset);
      while (cursor < central->entries.size() && central->entries[cursor].localHeaderOffset != at) ++cursor;
      if (cursor == central->entries.size())
        throw Failure("no central record (at or behind the last one used) for the streamed entry at " +
                      std::to_string(at));
      const ZipEntry& z = central->entries[cursor++];
      crc = z.crc;
      compressed = z.compressedSize;
      size = z.uncompressedSize;
    }
    std::string shown = StubName(local.name, (h.flags & Utf8NameBit) != 0);
    bool folder = shown.empty() || shown.back() == '/' || shown.back() == '\\';
    std::printf("%10" PRIu32 "  %-7s %10" PRIu32 "  %04u-%02u-%02u %02u:%02u:%02u  %08" PRIx32 "  %s\n",
                size, MethodName(h.method).c_str(), compressed, 1980u + (h.date >> 9), (h.date >> 5) & 15u,
                h.date & 31u, h.time >> 11, (h.time >> 5) & 63u, (h.time & 31u) * 2, crc,
                Printable(shown).c_str());
    if (!folder) {
      ++files;
      total += size;
      stored += compressed;
    }
    // A folder entry carries nothing the walk reads unless it is streamed; every other entry
    // its data and, with bit 3, a 16-byte descriptor.
    at = local.dataOffset;
    if (!folder || streamed) at += compressed + ((h.flags & DataDescriptorBit) ? 16 : 0);
  }
  std::printf("%10" PRIu64 "  %-7s %10" PRIu64 "  %" PRIu64 " files\n", total, "", stored, files);
  return 0;
}

}  // namespace

void AddListCommand(CLI::App& app) {
  auto* cmd = app.add_subcommand("list", "List the entries of a package from its local headers");
  static std::string package;
  cmd->add_option("PACKAGE", package, "the package")->required();
  cmd->callback([] { List(package); });
}

}  // namespace ovse
