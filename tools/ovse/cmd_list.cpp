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
#include "core/charset.h"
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

// The name as the walk turns it into a path: CP437 unless bit 11 or its form says UTF-8.
std::string DisplayName(std::string raw, uint16_t flags) {
  if ((flags & 0x0800) || IsWellFormedUtf8(raw.c_str())) return raw;
  std::vector<char> buffer(raw.size() * 3 + 1);
  std::copy(raw.begin(), raw.end(), buffer.begin());
  buffer[raw.size()] = 0;
  Cp437ToUtf8(buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.data();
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
    if (sig[2] != 3 || sig[3] != 4) break;  // the central directory or the end: the entries are done
    uint8_t h[26];
    if (at + 30 > in.Size()) throw Failure("a local header is cut short at " + std::to_string(at));
    in.ReadAt(at + 4, h, 26);
    uint16_t flags = Get16(h + 2), method = Get16(h + 4), time = Get16(h + 6), date = Get16(h + 8);
    uint32_t crc = Get32(h + 10), compressed = Get32(h + 14), size = Get32(h + 18);
    uint16_t nameLength = Get16(h + 22), extraLength = Get16(h + 24);
    if ((flags & 8) && (crc == 0 || compressed == 0)) {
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
    if (at + 30 + nameLength > in.Size()) throw Failure("a name is cut short at " + std::to_string(at));
    std::vector<uint8_t> name = in.ReadAt(at + 30, nameLength);
    std::string shown = DisplayName(std::string(name.begin(), name.end()), flags);
    bool folder = shown.empty() || shown.back() == '/' || shown.back() == '\\';
    std::printf("%10" PRIu32 "  %-7s %10" PRIu32 "  %04u-%02u-%02u %02u:%02u:%02u  %08" PRIx32 "  %s\n",
                size, MethodName(method).c_str(), compressed, 1980u + (date >> 9), (date >> 5) & 15u,
                date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2, crc, Printable(shown).c_str());
    if (!folder) {
      ++files;
      total += size;
      stored += compressed;
    }
    // A folder entry carries nothing the walk reads; every other entry its data and, with
    // bit 3, a 16-byte descriptor.
    at += 30 + nameLength + extraLength;
    if (!folder) at += compressed + ((flags & 8) ? 16 : 0);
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
