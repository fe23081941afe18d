#include "package_writer.h"
#include "pe_resources.h"
#include "resource_block.h"


#include <algorithm>
#include <condition_variable>
#include <libdeflate.h>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "build_warnings.h"
#include "entry_names.h"
#include "entry_source.h"
#include "failure.h"
#include "file_io.h"
#include "le_bytes.h"
#include "glyph_sets.h"
#include "package/messages.h"
#include "package/sfx_header.h"
#include "package_header.h"
#include "progress.h"
#include "stub_limits.h"
#include "zip_format.h"

namespace fs = std::filesystem;

namespace ovse {

namespace {

// Writes local headers with their data as they come, then the central directory and the
// end record; offsets are positions in the package file.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(AtomicOutput& out) : out_(out) {}

  void Add(PreparedEntry&& e) {
    e.entry.localHeaderOffset = out_.Position();
    std::vector<uint8_t> header = EncodeLocalHeader(e.entry);
    Reserve(header.size() + e.data.size());
    out_.Write(header);
    out_.Write(e.data);
    total_ += e.entry.uncompressedSize;
    entries_.push_back(std::move(e.entry));
  }

  // Returns the classic end record's offset (behind the Zip64 records when there are any).
  uint64_t Finish(const std::string& comment) {
    EndRecord end;
    end.centralOffset = out_.Position();
    for (const ZipEntry& z : entries_) {
      std::vector<uint8_t> header = EncodeCentralHeader(z);
      Reserve(header.size());
      out_.Write(header);
    }
    end.centralSize = out_.Position() - end.centralOffset;
    end.entryCount = entries_.size();
    end.comment = comment;
    const uint64_t at = out_.Position();
    std::vector<uint8_t> record = EncodeEndRecord(end, at);
    Reserve(record.size());
    out_.Write(record);
    return at + record.size() - EndRecordBytes - comment.size();
  }

  uint64_t TotalSize() const { return total_; }
  size_t Entries() const { return entries_.size(); }

 private:
  void Reserve(uint64_t bytes) {
    if (out_.Position() + bytes > MaxPackageBytes)
      throw Failure("the package would exceed " + std::to_string(MaxPackageBytes) +
                    " bytes, the most the extractor can read");
  }

  AtomicOutput& out_;
  std::vector<ZipEntry> entries_;
  uint64_t total_ = 0;
};

// Runs prepare(i) for i in 0..count on worker threads and consume(i, result) on this thread
// in ascending order of i. Entries waiting to be consumed are bounded by their input bytes
// (cost), not by their number: one large entry then does not stall the workers behind a
// short window of small ones, and memory stays near the budget (an entry larger than the
// budget runs alone). The first exception stops everything and is rethrown here.
template <class Cost, class Prepare, class Consume>
void RunOrdered(size_t count, unsigned threads, uint64_t budget, Cost cost, Prepare prepare,
                Consume consume) {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<size_t, PreparedEntry> ready;
  size_t next = 0;
  uint64_t inFlight = 0;  // cost of the entries taken and not yet consumed
  bool stop = false;
  std::exception_ptr error;

  auto worker = [&]() {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stop || next >= count || inFlight == 0 || inFlight + cost(next) <= budget;
        });
        if (stop || next >= count) return;
        i = next++;
        inFlight += cost(i);
      }
      try {
        PreparedEntry result = prepare(i);
        std::lock_guard lock(mutex);
        ready.emplace(i, std::move(result));
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
        stop = true;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  try {
    for (size_t i = 0; i < count; ++i) {
      PreparedEntry item;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || ready.count(i) != 0; });
        if (stop) break;
        auto it = ready.find(i);
        item = std::move(it->second);
        ready.erase(it);
      }
      consume(i, std::move(item));
      {
        std::lock_guard lock(mutex);
        inFlight -= cost(i);
      }
      changed.notify_all();
    }
  } catch (...) {
    std::lock_guard lock(mutex);
    if (!error) error = std::current_exception();
    stop = true;
  }
  changed.notify_all();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

// The compressor and decompressor of the calling worker thread.
Codecs& ThreadCodecs(int level) {
  thread_local std::unique_ptr<Codecs> codecs;
  if (!codecs || codecs->level != level) codecs = std::make_unique<Codecs>(level);
  return *codecs;
}

// The new package replaces the output's name only when complete, but it must never replace
// what it is made from: the input ZIP itself (by any path, link or hard link), or anything in
// the input folder, whose file would be left out of the package and then lost.
void RefuseOutputOverInput(const fs::path& input, const fs::path& output, bool inputIsFolder) {
  const FileStatus in = StatusOf(input);
  if (!in.Exists()) return;
  if (StatusOf(output).SameAs(in))
    throw Failure(output.string() + ": is the input " + input.string() +
                  "; write the package to another file");
  if (!inputIsFolder) return;
  fs::path dir = output.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);  // every link on the way resolved
  if (ec) return;  // no such folder: creating the output fails with its own message
  for (fs::path p = real;; p = p.parent_path()) {
    if (StatusOf(p).SameAs(in))
      throw Failure(output.string() + ": lies inside the input folder " + input.string() +
                    "; write the package outside it");
    if (p == p.parent_path()) break;
  }
}

uint8_t FlagsOf(const BuildOptions& o) {
  uint8_t flags = 0;
  if (o.waitModule) flags |= WaitForModuleFlag;
  if (o.config.caption) flags |= CustomCaptionFlag;
  if (o.waitMode) flags |= WaitModeFlag;
  if (NeedsUtf8TextsFlag(o.config)) flags |= Utf8TextsFlag;
  return flags;
}

// What goes in front of the archive: the stub image, then the configuration block.
struct Front {
  std::vector<uint8_t> bytes;
  size_t imageBytes = 0;  // the stub image as the package holds it (its resources rewritten)
  uint64_t checksumAt = 0;  // a PE image's CheckSum field when the stub image had one set
  size_t markerAt = 0;  // the package header in the image
  uint32_t resourceOffset = 0;  // the stub's fonts and message table, in the padding
  uint32_t configOffset = 0, configBytes = 0;
};

// The checks that need no input (the options, the stub image), then the front they make.
Front CheckOptionsAndMakeFront(const BuildOptions& o, std::span<const uint8_t> stubImage,
                               const GlyphSets* glyphs) {
  ImageKind kind = DescribeImage(stubImage.data(), stubImage.size());
  if (kind.target && *kind.target != o.target)
    throw Failure(std::string("the stub image is a ") + TargetName(*kind.target) +
                  " program, not one for the target " + TargetName(o.target));
  NeedsUtf8TextsFlag(o.config);  // texts of two encodings are refused before anything is made
  if (o.level < 0 || o.level > 12)
    throw Failure("compression level " + std::to_string(o.level) + " is not between 0 and 12");
  if (o.waitModule) {
    if (o.waitModule->empty()) throw Failure("the module name to wait for is empty");
    if (o.waitModule->size() > MaxWaitModuleChars)
      throw Failure("the module name \"" + *o.waitModule + "\" is " +
                    std::to_string(o.waitModule->size()) + " characters; at most " +
                    std::to_string(MaxWaitModuleChars) + " fit the header");
    if (o.waitModule->find('\0') != std::string::npos) throw Failure("the module name holds a NUL byte");
  }
  const PackageIdentity& id = o.identity;
  bool identityGiven = id.productName || id.productVersion || id.company || id.fileDescription || id.copyright ||
                       id.elevate;
  // Every image of the icon file decoded, so that a fault is named before anything is made.
  std::vector<IconPicture> icons;
  if (!o.iconFile.empty()) icons = ReadIcoFile(o.iconFile, o.iconPath);
  std::vector<IconPicture> dialogIcons;
  Front front;
  if (IsWindowsTarget(o.target)) {
    // The package's own version resource, manifest and icons in the image's resources:
    // Explorer and the taskbar show the icons, and the dialog loads them at the size it needs.
    PackageIdentity identity = o.identity;
    identity.caption = o.config.caption;
    identity.fileName = o.output.filename().string();
    identity.iconFile = o.iconFile;
    identityGiven = identityGiven || !o.iconFile.empty();
    try {
      front.bytes = WithPackageResources(stubImage, identity);
    } catch (const Failure& f) {
      // A stub image from elsewhere may not be rewritable; without the options that need it
      // the package keeps that image's resources.
      if (identityGiven) throw;
      if (o.warn) o.warn(std::string(f.what()) + "; the package keeps the stub image's own resources");
      front.bytes.assign(stubImage.begin(), stubImage.end());
    }
    uint64_t checksumAt = PeChecksumOffset(front.bytes);
    if (checksumAt && Get32(&front.bytes[checksumAt]) != 0) front.checksumAt = checksumAt;
  } else if (identityGiven) {
    throw UsageFailure("--product-name, --product-version, --company, --file-description, --copyright and "
                  "--elevate are for a Windows target");
  } else {
    front.bytes.assign(stubImage.begin(), stubImage.end());
    // The Linux dialog's icon goes into the resource block.
    if (!icons.empty())
      for (unsigned side : kDialogIconSides) dialogIcons.push_back(DialogIcon(icons, side));
  }
  front.imageBytes = front.bytes.size();
  std::optional<size_t> markerAt = FindMarker(front.bytes.data(), front.bytes.size());
  if (!markerAt || markerAt.value() + SfxHeaderBytes > front.bytes.size())
    throw Failure("the stub image has no package header");
  if (FindMarker(front.bytes.data() + *markerAt + 1, front.bytes.size() - *markerAt - 1))
    throw Failure("the stub image holds its header marker twice");
  front.markerAt = *markerAt;
  // The stub's fonts and message table, in the padding in front of the configuration block.
  front.resourceOffset = AppendResourceBlock(front.bytes, ResourceBlockFor(o.target, glyphs, dialogIcons));
  if (!o.config.Empty()) {
    std::vector<uint8_t> block = CompressConfig(EncodeConfig(o.config));
    front.configOffset = static_cast<uint32_t>(front.bytes.size());
    front.configBytes = static_cast<uint32_t>(block.size());
    front.bytes.insert(front.bytes.end(), block.begin(), block.end());
  }
  if (front.bytes.size() > MaxStubSize)
    throw Failure("the stub image (" + std::to_string(front.imageBytes) + " bytes), its resources (" +
                  std::to_string(front.bytes.size() - front.imageBytes - front.configBytes) +
                  " bytes) and the configuration block (" + std::to_string(front.configBytes) +
                  " bytes) come to " + std::to_string(front.bytes.size()) +
                  " bytes; the extractor checks at most " + std::to_string(MaxStubSize));
  return front;
}

// The entries, opened and checked completely before the output exists; the warnings about
// them go to o.warn.
std::unique_ptr<EntrySource> OpenCheckedEntries(const BuildOptions& o, const FontChoice& fonts) {
  const FileStatus input = StatusOf(o.input);
  if (!input.Exists())
    throw Failure(o.input.string() + ": no such file or folder");
  if (StatusOf(o.output).kind == FileKind::Folder)
    throw Failure(o.output.string() + ": is a folder");
  bool inputIsFolder = input.kind == FileKind::Folder;
  RefuseOutputOverInput(o.input, o.output, inputIsFolder);
  std::unique_ptr<EntrySource> source;
  if (inputIsFolder)
    source = OpenFolderSource(o.input, o.output);
  else
    source = OpenZipSource(o.input);
  if (IsWindowsTarget(o.target)) {
    std::vector<NamedEntry> names;
    for (size_t i = 0; i < source->Count(); ++i) names.push_back(source->Named(i));
    try {
      CheckWindowsNames(names);
    } catch (const Failure& f) {
      throw Failure(o.input.string() + ": " + f.what());
    }
  }

  if (o.warn) {
    WarningInput w;
    w.config = &o.config;
    w.noCommand = o.noCommand;
    for (size_t i = 0; i < source->Count(); ++i) w.entries.push_back(source->Header(i));
    const char* path = std::getenv("PATH");
    w.searchPath = path ? path : "";
    w.linuxCommand = !IsWindowsTarget(o.target);
    w.hasGlyph = [&fonts](char32_t c) { return fonts.Has(c); };
    for (const std::string& warning : BuildWarnings(w)) o.warn(warning);
  }
  return source;
}

// The characters the package can show, in the order they matter: the message table's, the
// texts', the entry names'.
std::vector<char32_t> PackageCharacters(const BuildOptions& o, EntrySource& source) {
  std::vector<char32_t> out;
  auto add = [&out](const std::string& text) {
    for (char32_t c : DecodeCharacters(text)) out.push_back(c);
  };
  std::string table(messageTableBytes, '\0');
  size_t got = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d && libdeflate_deflate_decompress(d, compressedMessageTable, compressedMessageTableBytes,
                                         table.data(), table.size(), &got) == LIBDEFLATE_SUCCESS)
    add(table.substr(0, messageOffsets[MsgDialogTemplate]));  // the texts, not the template
  if (d) libdeflate_free_decompressor(d);
  for (const std::string* text : {&o.config.intro, &o.config.about, &o.config.command})
    add(*text);
  if (o.config.caption) add(*o.config.caption);
  for (size_t i = 0; i < source.Count(); ++i) {
    const ZipEntry& z = source.Header(i);
    add(StubName(z.name, (z.flags & Utf8NameBit) != 0));
  }
  return out;
}

// The glyph sets of a Linux package, with a warning for every character a set had no room for.
GlyphSets PackageGlyphs(const BuildOptions& o, EntrySource& source, const FontChoice& fonts) {
  GlyphSets glyphs = RenderGlyphSets(fonts, PackageCharacters(o, source));
  if (o.warn) {
    const std::pair<const char*, const std::vector<char32_t>*> cuts[] = {
        {"", &glyphs.noRoom1x}, {" at twice the size (HiDPI)", &glyphs.noRoom2x}};
    for (auto [scale, left] : cuts) {
      if (left->empty()) continue;
      std::vector<char32_t> named(left->begin(), left->begin() + std::min<long>(static_cast<long>(left->size()), 8));
      o.warn("the package's glyphs have no room for " + std::to_string(left->size()) +
             " more characters, which show as '?'" + scale + ": " + CharacterNames(named) +
             (left->size() > named.size() ? " ..." : ""));
    }
  }
  return glyphs;
}

// Compresses the entries on the worker threads and writes them behind the front, in order,
// then the central directory; returns the classic end record's offset.
uint64_t WriteArchive(const BuildOptions& o, EntrySource& source, ArchiveWriter& archive) {
  uint64_t inputBytes = 0;
  for (size_t i = 0; i < source.Count(); ++i) inputBytes += source.InputBytes(i);
  ProgressBar progress("building", o.progress);
  unsigned threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, source.Count())));
  uint64_t bytesDone = 0;
  size_t files = 0, filesDone = 0;
  for (size_t i = 0; i < source.Count(); ++i) files += !source.Header(i).IsFolder();
  // At most about 256 MiB of input waits in memory; every entry counts at least 4 KiB, so
  // that countless empty files do not pile up either.
  constexpr uint64_t InFlightBudget = 256u << 20;
  RunOrdered(
      source.Count(), threads, InFlightBudget,
      [&](size_t i) { return source.InputBytes(i) + 4096; },
      [&](size_t i) { return source.Prepare(i, ThreadCodecs(o.level)); },
      [&](size_t i, PreparedEntry&& entry) {
        archive.Add(std::move(entry));
        bytesDone += source.InputBytes(i);
        filesDone += !source.Header(i).IsFolder();
        progress.Update(filesDone, files, bytesDone, inputBytes);
      });
  if (archive.TotalSize() > MaxTotalSize)
    throw Failure("the entries hold " + std::to_string(archive.TotalSize()) +
                  " bytes; a package holds at most " + std::to_string(MaxTotalSize));
  uint64_t endRecordOffset = archive.Finish(source.ArchiveComment());
  progress.Clear();
  return endRecordOffset;
}

// Fills the package header in the front with what the archive came to, then last the CRC over
// everything in front of the archive; returns the CRC stored (0: no check).
uint32_t PatchHeaderAndCrc(const BuildOptions& o, Front& front, const HeaderFields& fields) {
  std::vector<uint8_t>& prefix = front.bytes;
  PatchHeader(prefix.data(), front.markerAt, fields);
  uint32_t crc = o.stubCrc ? ComputeStubCrc(prefix.data(), prefix.size(), front.markerAt) : 0;
  if (o.stubCrc && crc == 0) {
    // A stored 0 would switch the check off (once in 2^32 packages). A byte of the last
    // reserved field, which nothing reads, changes the sum; one changed byte always does.
    prefix[front.markerAt + SfxHeaderBytes - 1] = 1;
    crc = ComputeStubCrc(prefix.data(), prefix.size(), front.markerAt);
  }
  PatchStubCrc(prefix.data(), front.markerAt, crc);
  return crc;
}

}  // namespace

BuildResult BuildPackage(const BuildOptions& o) {
  return BuildPackage(o, RequireEmbeddedStub(o.target));
}

BuildResult BuildPackage(const BuildOptions& o, std::span<const uint8_t> stubImage) {
  CheckOptionsAndMakeFront(o, stubImage, nullptr);  // the options are checked before the input
  FontChoice fonts;
  std::unique_ptr<EntrySource> source = OpenCheckedEntries(o, fonts);
  GlyphSets glyphs;
  if (!IsWindowsTarget(o.target)) glyphs = PackageGlyphs(o, *source, fonts);
  Front front = CheckOptionsAndMakeFront(o, stubImage, &glyphs);
  // The front is written first as a placeholder of its final size, and again once its header
  // knows the archive.
  AtomicOutput out(o.output);
  out.Write(front.bytes);
  ArchiveWriter archive(out);
  const uint64_t endRecordOffset = WriteArchive(o, *source, archive);

  HeaderFields fields;
  fields.stubSize = static_cast<uint32_t>(front.bytes.size());
  fields.configOffset = front.configOffset;
  fields.resourceOffset = front.resourceOffset;
  // The header's 32 bits point at the classic end record, which every package has (behind
  // the Zip64 records when there are any), while the stub can seek there; past that, 0 makes
  // the walk run to the end record without knowing it in advance.
  fields.endRecordOffset = endRecordOffset <= MaxPackageBytes ? static_cast<uint32_t>(endRecordOffset) : 0;
  fields.totalSize = archive.TotalSize();
  fields.flags = FlagsOf(o);
  fields.waitModule = o.waitModule.value_or("");
  uint32_t crc = PatchHeaderAndCrc(o, front, fields);
  out.WriteAt(0, front.bytes.data(), front.bytes.size());
  uint64_t packageBytes = out.Position();
  if (front.checksumAt) {
    // Over the whole file, as the loader and signing tools take it; the CRC counts it as zero.
    uint8_t sum[4];
    Put32(sum, PeChecksum(packageBytes, front.checksumAt,
                          [&](uint64_t at, uint8_t* buffer, size_t n) { out.ReadAt(at, buffer, n); }));
    out.WriteAt(front.checksumAt, sum, 4);
  }
  out.Commit(0755);

  BuildResult r;
  r.stubImageBytes = static_cast<uint32_t>(front.imageBytes);
  r.stubSize = fields.stubSize;
  r.configOffset = front.configOffset;
  r.configBytes = front.configBytes;
  r.endRecordOffset = fields.endRecordOffset;
  r.totalSize = fields.totalSize;
  r.stubCrc = crc;
  r.flags = fields.flags;
  r.entries = archive.Entries();
  r.packageBytes = packageBytes;
  return r;
}

}  // namespace ovse
