// ovse info PACKAGE [--json]: the header's fields, the configuration's texts, the archive's
// entries, whether the stub CRC holds, and whether the archive is sound as the stub walks it
// (the stub's own walk, every entry's CRC-32 checked, nothing written).
#include <cinttypes>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "engine_session.h"
#include "entry_names.h"
#include "failure.h"
#include "json.h"
#include "zip_format.h"
#include "package_reader.h"
#include "stub_limits.h"

namespace ovse {
namespace {

// Both outputs use these words, and the JSON one puts them between quotes without escaping, so
// they must hold no quote or backslash. Scripts may depend on them.
const char* CrcStateName(StubCrcState s) {
  switch (s) {
    case StubCrcState::Off: return "off";
    case StubCrcState::Holds: return "holds";
    case StubCrcState::Differs: return "differs";
    case StubCrcState::Unreadable: return "unreadable";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // point out a state added later.
  return "?";
}

// The archive region walked as the stub walks it: from stubSize to the end record the header
// names, through the engine in verify mode.
struct WalkVerdict {
  // Starts as false, so a walk that ends in an exception counts as not sound without further
  // steps.
  bool sound = false;
  std::string message;  // what the walk reported when it is not sound
};

// Fills a PackageArchive from the header's own offsets instead of searching for the archive, so a
// wrong offset shows up as a failed walk just as it would when the package runs.
WalkVerdict WalkArchiveRegion(const PackageInfo& p) {
  PackageArchive a;
  a.path = p.path;
  a.fileBytes = p.fileBytes;
  a.hasHeader = true;
  a.archiveOffset = p.header.stubSize;
  a.endRecordOffset = p.header.endRecordOffset;
  WalkVerdict v;
  // A Failure becomes the verdict's message, so that a damaged archive does not keep the header
  // and configuration from being shown. Other exceptions pass through.
  try {
    EngineOutcome o = RunEngineCollecting(a, EngineMode::Verify, ".");
    v.sound = o.result == 0;
    // The closing line breaks are trimmed below, because the message is printed at the end of a
    // text line or as a JSON string.
    v.message = o.messages;
    while (!v.message.empty() && v.message.back() == '\n') v.message.pop_back();
    // A result other than 0 that left no message is taken as a cancelled walk, so the reader
    // always gets a reason.
    if (!v.sound && v.message.empty()) v.message = "the walk was cancelled";
  } catch (const Failure& f) {
    v.message = f.what();
  }
  return v;
}

// The sums are 64 bits wide although one entry's sizes have 32: two files of 3000000000 bytes make
// 6000000000, which is above the 32-bit limit of 4294967295.
struct ArchiveCounts {
  size_t files = 0, folders = 0;
  uint64_t compressed = 0, uncompressed = 0;
};

ArchiveCounts Count(const ZipDirectory& dir) {
  ArchiveCounts c;
  // The conditional below yields the counter itself, not a copy, so the increment reaches the
  // chosen field.
  for (const ZipEntry& z : dir.entries) {
    (z.IsFolder() ? c.folders : c.files)++;
    c.compressed += z.compressedSize;
    c.uncompressed += z.uncompressedSize;
  }
  return c;
}

std::string VersionText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

bool HasCommonControls6(const std::string& manifest) {
  return manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
         manifest.find("version=\"6.") != std::string::npos;
}

// A PE image's version resource and manifest, as Explorer's Properties and the loader read them.
void PrintImageResources(const ImageResources& r) {
  if (!r.error.empty()) {
    std::printf("resources (PE):  unreadable: %s\n", r.error.c_str());
    return;
  }
  if (r.version) {
    const VersionInfo& v = *r.version;
    std::printf("version:         file %s, product %s, strings %s, translation %04x/%04x\n",
                VersionText(v.fileVersion).c_str(), VersionText(v.productVersion).c_str(), v.tableKey.c_str(),
                v.translation & 0xFFFF, v.translation >> 16);
    for (const auto& [key, value] : v.strings)
      std::printf("  %-19s%s\n", (key + ":").c_str(), Printable(value).c_str());
  } else if (!r.versionError.empty()) {
    std::printf("version:         unreadable: %s\n", r.versionError.c_str());
  } else {
    std::printf("version:         none\n");
  }
  if (r.manifest) {
    std::string level = ManifestExecutionLevel(*r.manifest);
    std::printf("manifest:        %s%s\n", level.empty() ? "no execution level" : level.c_str(),
                HasCommonControls6(*r.manifest) ? ", Common-Controls 6" : "");
  } else {
    std::printf("manifest:        none\n");
  }
}

void PrintJsonImageResources(const std::optional<ImageResources>& r) {
  if (!r || !r->version) {
    std::printf("  \"versionInfo\": null,\n");
  } else {
    const VersionInfo& v = *r->version;
    std::printf("  \"versionInfo\": {\"fileVersion\": \"%s\", \"productVersion\": \"%s\", \"table\": %s, "
                "\"translation\": %u, \"strings\": {",
                VersionText(v.fileVersion).c_str(), VersionText(v.productVersion).c_str(), Json(v.tableKey).c_str(),
                v.translation);
    for (size_t i = 0; i < v.strings.size(); ++i)
      std::printf("%s%s: %s", i ? ", " : "", Json(v.strings[i].first).c_str(), Json(v.strings[i].second).c_str());
    std::printf("}},\n");
  }
  if (!r || !r->manifest) {
    std::printf("  \"executionLevel\": null,\n  \"commonControls6\": false,\n");
  } else {
    std::string level = ManifestExecutionLevel(*r->manifest);
    std::printf("  \"executionLevel\": %s,\n  \"commonControls6\": %s,\n",
                level.empty() ? "null" : Json(level).c_str(), HasCommonControls6(*r->manifest) ? "true" : "false");
  }
}

void PrintText(const PackageInfo& p, const WalkVerdict& walk) {
  const HeaderFields& h = p.header;
  std::printf("package:         %s (%" PRIu64 " bytes)\n", Printable(p.path.string()).c_str(), p.fileBytes);
  if (p.image.target)
    std::printf("target:          %s\n", TargetName(*p.image.target));
  else
    std::printf("target:          unknown (%s)\n", p.image.description.c_str());
  if (p.image.certificateBytes != 0)
    std::printf("signature:       certificate table at %u, %u bytes\n", p.image.certificateOffset,
                p.image.certificateBytes);
  if (p.imageResources) PrintImageResources(*p.imageResources);
  std::printf("header at:       %zu\n", p.headerOffset);
  std::printf("stubSize:        %u\n", h.stubSize);
  if (h.stubSize > ClassicFrontLimit)
    std::printf("front:           over 65,536 bytes: readers made for the 16-bit packages refuse it\n");
  if (!p.resourceError.empty()) {
    std::printf("resources:       at %u, unreadable: %s\n", h.resourceOffset, p.resourceError.c_str());
  } else if (h.resourceOffset != 0) {
    std::printf("resources:       at %u:", h.resourceOffset);
    for (const ResourceItem& r : p.resources)
      std::printf(" %s %u bytes (%u decoded)%s", ResourceKindName(r.kind), r.storedBytes, r.decodedBytes,
                  &r == &p.resources.back() ? "" : ",");
    std::printf("\n");
  } else {
    std::printf("resources:       none (the stub image holds its own)\n");
  }
  if (h.configOffset)
    std::printf("configOffset:    %u (%u bytes stored)\n", h.configOffset, p.configStoredBytes);
  else
    std::printf("configOffset:    0 (no configuration)\n");
  std::printf("endRecordOffset: %u%s\n", h.endRecordOffset,
              h.endRecordOffset == 0 ? " (no probe)"
              : p.endRecordWhereHeaderSays ? "" : " (no end record there)");
  std::printf("totalSize:       %" PRIu64 "\n", h.totalSize);
  std::string names = FlagNames(h.flags);
  std::printf("flags:           0x%02x%s%s%s\n", h.flags, names.empty() ? "" : " (",
              names.c_str(), names.empty() ? "" : ")");
  std::printf("waitModule:      %s\n", h.waitModule.c_str());
  if (p.crcState == StubCrcState::Differs)
    std::printf("stubCrc:         0x%08x (differs: computed 0x%08x)\n", h.stubCrc, p.computedCrc);
  else
    std::printf("stubCrc:         0x%08x (%s)\n", h.stubCrc, CrcStateName(p.crcState));
  if (p.config) {
    std::printf("about:           %s\n", p.config->about.c_str());
    std::printf("command:         %s\n", p.config->command.c_str());
    std::printf("intro:           %s\n", p.config->intro.c_str());
    if (p.config->caption) std::printf("caption:         %s\n", p.config->caption->c_str());
    if (!p.config->icon.empty()) std::printf("icon:            %zu bytes\n", p.config->icon.size());
  } else if (!p.configError.empty()) {
    std::printf("configuration:   unreadable: %s\n", p.configError.c_str());
  }
  if (p.archive) {
    ArchiveCounts c = Count(*p.archive);
    std::printf("entries:         %zu (%zu files, %zu folders)\n", p.archive->entries.size(),
                c.files, c.folders);
    std::printf("compressed:      %" PRIu64 " bytes\n", c.compressed);
    std::printf("uncompressed:    %" PRIu64 " bytes\n", c.uncompressed);
  } else {
    std::printf("archive:         unreadable: %s\n", p.archiveError.c_str());
  }
  if (walk.sound)
    std::printf("walk:            sound (every entry's CRC-32 holds)\n");
  else
    std::printf("walk:            not sound: %s\n", walk.message.c_str());
}

// The central directory, one object an entry, in its order: what the stub applies (name as
// it holds it, sizes, CRC-32, time, Unix mode) and where each entry's local header lies.
void PrintJsonEntries(const ZipDirectory& dir) {
  std::printf("  \"entries\": [");
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    const ZipEntry& z = dir.entries[i];
    const bool madeOnUnix = (z.versionMadeBy >> 8) == 3;
    std::string mode = madeOnUnix ? std::to_string((z.externalAttributes >> 16) & 07777) : "null";
    std::printf("%s\n    {\"name\": %s, \"folder\": %s, \"method\": %u, \"size\": %" PRIu64
                ", \"compressedSize\": %" PRIu64 ", \"crc32\": %" PRIu32
                ", \"modified\": %s, \"unixMode\": %s, \"utf8Name\": %s, \"flags\": %u"
                ", \"localHeaderOffset\": %" PRIu64 "}",
                i ? "," : "", Json(StubName(z.name, (z.flags & Utf8NameBit) != 0, z.centralExtra)).c_str(),
                z.IsFolder() ? "true" : "false", z.method, z.uncompressedSize, z.compressedSize,
                z.crc, JsonDosTime(z.dosDate, z.dosTime).c_str(), mode.c_str(),
                (z.flags & Utf8NameBit) ? "true" : "false", z.flags, z.localHeaderOffset);
  }
  std::printf("%s]", dir.entries.empty() ? "" : "\n  ");
}

void PrintJson(const PackageInfo& p, const WalkVerdict& walk) {
  const HeaderFields& h = p.header;
  std::printf("{\n  \"package\": %s,\n  \"fileBytes\": %" PRIu64 ",\n  \"headerOffset\": %zu,\n",
              Json(p.path.string()).c_str(), p.fileBytes, p.headerOffset);
  std::printf("  \"target\": %s,\n  \"imageFormat\": %s,\n  \"signed\": %s,\n",
              p.image.target ? Json(TargetName(*p.image.target)).c_str() : "null",
              Json(p.image.format).c_str(), p.image.certificateBytes != 0 ? "true" : "false");
  PrintJsonImageResources(p.imageResources);
  std::printf("  \"stubCrc\": %u,\n  \"stubCrcState\": \"%s\",\n", h.stubCrc, CrcStateName(p.crcState));
  if (p.crcState == StubCrcState::Differs) std::printf("  \"computedCrc\": %u,\n", p.computedCrc);
  std::printf("  \"stubSize\": %u,\n  \"configOffset\": %u,\n  \"endRecordOffset\": %u,\n",
              h.stubSize, h.configOffset, h.endRecordOffset);
  std::printf("  \"frontOver65536\": %s,\n", h.stubSize > ClassicFrontLimit ? "true" : "false");
  std::printf("  \"resourceOffset\": %u,\n  \"resources\": ", h.resourceOffset);
  if (h.resourceOffset == 0 || !p.resourceError.empty()) {
    std::printf("null,\n");
    if (!p.resourceError.empty()) std::printf("  \"resourceError\": %s,\n", Json(p.resourceError).c_str());
  } else {
    std::printf("[");
    for (const ResourceItem& r : p.resources)
      std::printf("%s{\"kind\": \"%s\", \"storedBytes\": %u, \"decodedBytes\": %u}",
                  &r == &p.resources.front() ? "" : ", ", ResourceKindName(r.kind), r.storedBytes, r.decodedBytes);
    std::printf("],\n");
  }
  std::printf("  \"endRecordWhereHeaderSays\": %s,\n", p.endRecordWhereHeaderSays ? "true" : "false");
  std::printf("  \"walkSound\": %s,\n", walk.sound ? "true" : "false");
  if (!walk.sound) std::printf("  \"walkMessage\": %s,\n", Json(walk.message).c_str());
  std::printf("  \"totalSize\": %" PRIu64 ",\n  \"flags\": %u,\n  \"flagNames\": [", h.totalSize, h.flags);
  std::string names = FlagNames(h.flags);
  for (size_t start = 0, first = 1; start < names.size(); first = 0) {
    size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    std::printf("%s%s", first ? "" : ", ", Json(names.substr(start, end - start)).c_str());
    start = end + 1;
  }
  std::printf("],\n  \"waitModule\": %s,\n", Json(h.waitModule).c_str());
  if (p.config) {
    const PackageConfig& c = *p.config;
    std::printf("  \"config\": {\n    \"storedBytes\": %u,\n    \"about\": %s,\n    \"command\": %s,\n"
                "    \"intro\": %s,\n    \"caption\": %s,\n    \"iconBytes\": %zu\n  },\n",
                p.configStoredBytes, Json(c.about).c_str(), Json(c.command).c_str(),
                Json(c.intro).c_str(), c.caption ? Json(*c.caption).c_str() : "null", c.icon.size());
  } else {
    std::printf("  \"config\": null,\n");
    if (!p.configError.empty()) std::printf("  \"configError\": %s,\n", Json(p.configError).c_str());
  }
  if (p.archive) {
    ArchiveCounts c = Count(*p.archive);
    std::printf("  \"archive\": {\n    \"entries\": %zu,\n    \"files\": %zu,\n    \"folders\": %zu,\n"
                "    \"compressedBytes\": %" PRIu64 ",\n    \"uncompressedBytes\": %" PRIu64 "\n  },\n",
                p.archive->entries.size(), c.files, c.folders, c.compressed, c.uncompressed);
    PrintJsonEntries(*p.archive);
    std::printf("\n}\n");
  } else {
    std::printf("  \"archive\": null,\n  \"archiveError\": %s,\n  \"entries\": null\n}\n",
                Json(p.archiveError).c_str());
  }
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
  struct Args {
    std::string package;
    bool json = false;
  };
  // Shared with the callback, because the options keep references to the fields and are parsed
  // after this function has returned.
  auto a = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand("info", "Show a package's header, configuration and archive");
  cmd->add_option("PACKAGE", a->package, "Package file")->required();
  cmd->add_flag("--json", a->json, "Print JSON instead of text");
  // Reading and walking are both finished before the first output, so an exception from either
  // leaves no half-written JSON. An unsound walk is only reported: the callback raises no error
  // for it.
  cmd->callback([a] {
    PackageInfo info = ReadPackageInfo(a->package);
    WalkVerdict walk = WalkArchiveRegion(info);
    a->json ? PrintJson(info, walk) : PrintText(info, walk);
  });
}

}  // namespace ovse
