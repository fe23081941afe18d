#include "entry_source.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "entry_names.h"
#include "failure.h"
#include "le_bytes.h"
#include "file_io.h"
#include "stub_limits.h"
#include "zip_reader.h"

namespace fs = std::filesystem;

namespace ovse {

// A level of 0 leaves compressor null, which is how FolderSource::Prepare knows to store
// everything. The decompressor is made at every level, because ZipSource::Prepare unpacks Deflate
// entries to check them whatever the level.
Codecs::Codecs(int lvl) : level(lvl) {
  if (level > 0) compressor = libdeflate_alloc_compressor(level);
  decompressor = libdeflate_alloc_decompressor();
  if ((level > 0 && !compressor) || !decompressor) throw Failure("out of memory");
}

Codecs::~Codecs() {
  if (compressor) libdeflate_free_compressor(compressor);
  if (decompressor) libdeflate_free_decompressor(decompressor);
}

void ToDosDateTime(int64_t unixSeconds, uint16_t& dosDate, uint16_t& dosTime) {
  struct tm local {};
  if (!LocalTime(unixSeconds, local) || local.tm_year < 80) {
    dosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00:00, the earliest MS-DOS time
    dosTime = 0;
    return;
  }
  if (local.tm_year > 207) {  // 2107-12-31 23:59:58, the latest
    dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  dosDate = static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  dosTime = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | std::min(local.tm_sec, 59) / 2);
}

namespace {

// ---- Folder -------------------------------------------------------------------------------

struct FolderItem {
  fs::path path;  // on disk
  ZipEntry entry;  // header fields; sizes, CRC and method are filled in by Prepare
  // Size that stat reported during the scan, 0 for a folder. It serves the limits and InputBytes;
  // Prepare records the size of the bytes it really read, which differs if the file changed in
  // between.
  uint64_t size = 0;
};

class FolderSource : public EntrySource {
 public:
  FolderSource(const fs::path& root, const std::optional<fs::path>& output) {
    if (StatusOf(root).kind != FileKind::Folder)
      throw Failure(root.string() + ": not a folder or a .zip file");
    if (output) output_ = StatusOf(*output);
    Scan(root, "");
    if (items_.size() > MaxPackageEntries)
      throw Failure(root.string() + ": " + std::to_string(items_.size()) +
                    " files and folders; a package holds at most " + std::to_string(MaxPackageEntries));
    uint64_t total = 0;
    for (const FolderItem& item : items_) total += item.size;
    if (total > MaxTotalSize)
      throw Failure(root.string() + ": the files hold " + std::to_string(total) +
                    " bytes; a package holds at most " + std::to_string(MaxTotalSize));
  }

  size_t Count() const override { return items_.size(); }
  uint64_t InputBytes(size_t i) const override { return items_[i].size; }
  const ZipEntry& Header(size_t i) const override { return items_[i].entry; }
  NamedEntry Named(size_t i) const override {
    return {items_[i].entry.name, items_[i].entry.IsFolder()};  // UTF-8 or ASCII already
  }

  PreparedEntry Prepare(size_t i, Codecs& codecs) const override {
    const FolderItem& item = items_[i];
    PreparedEntry out{item.entry, {}};
    if (item.entry.IsFolder()) return out;
    if (NeedsZip64(item.size)) return PrepareZip64(item, codecs.level);
    std::vector<uint8_t> raw = ReadWholeFile(item.path, MaxClassicSize);
    uint32_t crc = libdeflate_crc32(0, raw.data(), raw.size());
    out.entry.crc = crc;
    out.entry.uncompressedSize = raw.size();
    if (codecs.compressor && !raw.empty()) {
      std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(codecs.compressor, raw.size()));
      size_t n = libdeflate_deflate_compress(codecs.compressor, raw.data(), raw.size(),
                                             packed.data(), packed.size());
      if (n > 0 && n < raw.size()) {
        packed.resize(n);
        out.entry.method = MethodDeflated;
        out.entry.versionNeeded = 20;
        out.entry.compressedSize = n;
        out.data = std::move(packed);
        return out;
      }
    }
    // Stored: nothing to gain from Deflate (or level 0, or an empty file).
    out.entry.method = MethodStored;
    out.entry.versionNeeded = 10;
    out.entry.compressedSize = out.entry.uncompressedSize;
    out.data = std::move(raw);
    return out;
  }

 private:
  // A file of 4 GiB or more (a Zip64 entry) is read and compressed in pieces with zlib, which
  // streams: only its compressed form is held. Such an entry is always deflated, since the
  // package stays far below 4 GiB (MaxPackageBytes), and must shrink to fit it.
  static PreparedEntry PrepareZip64(const FolderItem& item, int level) {
    auto refuse = [&](const std::string& why) { throw Failure(item.path.string() + ": " + why); };
    if (level == 0)
      refuse(std::to_string(item.size) + " bytes stored would pass the package's " +
             std::to_string(MaxPackageBytes) + " bytes; give a compression level");
    PreparedEntry out{item.entry, {}};
    InputFile in(item.path);
    if (in.Size() != item.size) refuse("changed while the package was made");
    struct Stream : z_stream {
      Stream() : z_stream{} {}
      ~Stream() { deflateEnd(this); }
    } z;
    if (deflateInit2(&z, std::min(level, 9), Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Failure("out of memory");
    std::vector<uint8_t> piece(1u << 20), packed(1u << 20);
    uint32_t crc = 0;
    uint64_t at = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), in.Size() - at));
      in.ReadAt(at, piece.data(), n);
      at += n;
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece.data(), n));
      z.next_in = piece.data();
      z.avail_in = static_cast<uInt>(n);
      const int flush = at == in.Size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        status = deflate(&z, flush);
        out.data.insert(out.data.end(), packed.data(), packed.data() + (packed.size() - z.avail_out));
      } while (z.avail_out == 0 || (flush == Z_FINISH && status == Z_OK));
      if (out.data.size() > MaxPackageBytes)
        refuse("its compressed form passes the package's " + std::to_string(MaxPackageBytes) + " bytes");
    }
    out.entry.crc = crc;
    out.entry.uncompressedSize = item.size;
    out.entry.compressedSize = out.data.size();
    out.entry.method = MethodDeflated;
    out.entry.versionNeeded = VersionNeededZip64;
    return out;
  }

  void Scan(const fs::path& folder, const std::string& prefix) {
    // Each name as the entry's text and as the system's path: on Windows a path made from
    // that text again would read it in another character set.
    std::vector<std::pair<std::string, fs::path>> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.emplace_back(it->path().filename().string(), it->path());
    if (ec) throw Failure("cannot read folder " + folder.string() + ": " + ec.message());
    std::sort(names.begin(), names.end());  // byte order: the same package on every run

    for (const auto& [name, path] : names) {
      std::string entryName = prefix + name;
      auto refuse = [&](const std::string& why) { throw Failure(path.string() + ": " + why); };
      if (name.find('\\') != std::string::npos)
        refuse("the name holds '\\', which the extractor takes as a folder separator");
      const FileStatus link = StatusOf(path, false);
      if (!link.Exists()) refuse("cannot read it");
      const FileStatus st = StatusOf(path);
      if (!st.Exists()) refuse("a symbolic link to nothing");
      if (st.SameAs(output_))
        refuse("is the output file (through a link); the new package would replace it");
      if (link.kind == FileKind::Link && st.kind == FileKind::Folder)
        refuse("a symbolic link to a folder; the package cannot hold links");
      if (st.kind != FileKind::Regular && st.kind != FileKind::Folder)
        refuse("neither a file nor a folder");

      FolderItem item;
      item.path = path;
      ZipEntry& z = item.entry;
      bool folderEntry = st.kind == FileKind::Folder;
      z.name = folderEntry ? entryName + "/" : entryName;
      if (!IsAscii(z.name)) {
        if (!IsValidUtf8(z.name)) refuse("the name is not valid UTF-8");
        z.flags |= Utf8NameBit;
      }
      CheckEntryName(z.name, (z.flags & Utf8NameBit) != 0);
      ToDosDateTime(st.modified, z.dosDate, z.dosTime);
      uint32_t mode = st.permissions;
      if (folderEntry) {
        z.versionNeeded = 20;
        z.externalAttributes = (UnixFolderType | mode) << 16 | 0x10;  // MS-DOS folder bit
      } else {
        item.size = st.size;
        if (item.size > MaxEntrySize)
          refuse(std::to_string(item.size) + " bytes; an entry holds at most " +
                 std::to_string(MaxEntrySize));
        // MS-DOS read-only bit when the owner may not write.
        z.externalAttributes = (UnixRegularType | mode) << 16 | ((mode & 0200) ? 0 : 0x01);
      }
      std::string folderPrefix = z.name;
      items_.push_back(std::move(item));
      if (folderEntry) Scan(path, folderPrefix);
    }
  }

  std::vector<FolderItem> items_;
  FileStatus output_;  // Missing when there is none yet
};

// ---- Existing ZIP archive -------------------------------------------------------------------

constexpr uint16_t UnicodePathExtraId = 0x7075;

// Rebuilds the extra field without the blocks of the given id. Each block is a 2-byte id, a 2-byte
// data length and the data, so a block with length 5 takes 9 bytes. A block whose length runs past
// the end is cut there, and fewer than 4 trailing bytes are dropped.
void RemoveExtraBlock(std::vector<uint8_t>& extra, uint16_t id) {
  std::vector<uint8_t> kept;
  for (size_t p = 0; p + 4 <= extra.size();) {
    size_t end = std::min(extra.size(), p + 4 + Get16(&extra[p + 2]));
    if (Get16(&extra[p]) != id) kept.insert(kept.end(), extra.begin() + static_cast<long>(p),
                                            extra.begin() + static_cast<long>(end));
    p = end;
  }
  extra = std::move(kept);
}

// Some producers store a name in a legacy code page or as ASCII stand-ins ("greek___.txt")
// with bit 11 clear, and put the real name in UTF-8 into a Unicode Path extra field, whose
// CRC-32 ties it to the header's name bytes. The stub and unzip take that name; the package
// gets it as its header name with bit 11 set, so that every reader, also those that ignore
// the field (Python's zipfile, bsdtar, 7-Zip, Windows' own), shows one name, and the checks
// and warnings of the build see the name that is extracted. Every such field then goes from
// both headers: a field left behind would be stale, or, in a local header
// written anew from the central one, could give the stub a name the build never checked.
void TakeUnicodePath(ZipEntry& z) {
  if (z.flags & Utf8NameBit) return;
  if (std::optional<std::string> unicode = UnicodePathName(z.name, z.centralExtra)) {
    if (!IsValidUtf8(*unicode)) throw Failure("its Unicode Path extra field's name is not UTF-8");
    z.name = *unicode;
    z.flags |= Utf8NameBit;
    return;
  }
  // Without that field: a Unix producer writes the bytes of the name as the file system
  // holds them, which today is UTF-8 (Info-ZIP in the C locale does so); Unix readers take
  // them as such, so the name is marked UTF-8 rather than read as CP437.
  if ((z.versionMadeBy >> 8) == 3 && !IsAscii(z.name) && IsValidUtf8(z.name)) z.flags |= Utf8NameBit;
}

class ZipSource : public EntrySource {
 public:
  explicit ZipSource(const fs::path& path) : in_(path) {
    ZipDirectory dir = ReadZipDirectory(in_);
    comment_ = dir.end.comment;
    // The entries are copied with their headers' fields: a Zip64 input is not taken apart.
    if (dir.zip64) throw Failure(path.string() + ": a Zip64 archive; ovse build takes only 32-bit ZIP archives");
    if (dir.entries.size() > MaxEntries) throw Failure(path.string() + ": too many entries");
    uint64_t total = 0;
    for (ZipEntry& z : dir.entries) {
      auto refuse = [&](const std::string& why) {
        throw Failure(path.string() + ": entry \"" + Printable(z.name) + "\": " + why);
      };
      if (z.flags & (EncryptedBit | StrongEncryptionBit))
        refuse("encrypted; the extractor cannot decrypt");
      if (z.method != MethodStored && z.method != MethodDeflated)
        refuse("compression method " + std::to_string(z.method) +
               "; the extractor reads only stored (0) and Deflate (8)");
      if (z.compressedSize == 0xFFFFFFFF || z.uncompressedSize == 0xFFFFFFFF ||
          z.localHeaderOffset == 0xFFFFFFFF || HasExtraBlock(z.centralExtra, 0x0001))
        refuse("a Zip64 entry; the extractor reads only 32-bit sizes");
      if (z.diskStart != 0) refuse("lies on another disk of a spanned archive");
      try {
        TakeUnicodePath(z);
      } catch (const Failure& f) {
        refuse(f.what());
      }
      RemoveExtraBlock(z.centralExtra, UnicodePathExtraId);
      CheckEntryName(z.name, (z.flags & Utf8NameBit) != 0);
      // The extractor writes every entry as a file or a folder: a link would become a small
      // file holding the link's target.
      if ((z.versionMadeBy >> 8) == 3 && ((z.externalAttributes >> 16) & UnixTypeMask) == UnixLinkType)
        refuse("a symbolic link; the extractor makes only files and folders");
      if (z.IsFolder() && z.compressedSize != 0)
        refuse("a folder entry that carries data");

      LocalHeaderInfo local = ReadLocalHeader(in_, uint64_t{z.localHeaderOffset} + dir.offsetShift);
      if (HasExtraBlock(local.extra, 0x0001)) refuse("a Zip64 entry; the extractor reads only 32-bit sizes");
      if (local.fixed.method != z.method) refuse("local and central headers disagree on the method");
      if (local.dataOffset + z.compressedSize > dir.endRecordOffset)
        refuse("its data runs past the end of the archive");
      total += z.uncompressedSize;

      Item item;
      item.dataOffset = local.dataOffset;
      item.entry = z;
      // The local header is written anew from the central one: the extractor takes CRC and
      // sizes from the local header, so a data descriptor (bit 3) is dropped.
      item.entry.flags &= static_cast<uint16_t>(~DataDescriptorBit);
      item.entry.localExtra = local.extra;
      RemoveExtraBlock(item.entry.localExtra, UnicodePathExtraId);
      items_.push_back(std::move(item));
    }
    std::vector<NamedEntry> names;
    for (const Item& item : items_)
      names.push_back({StubName(item.entry.name, (item.entry.flags & Utf8NameBit) != 0),
                       item.entry.IsFolder()});
    try {
      CheckEntryTree(names);
    } catch (const Failure& f) {
      throw Failure(path.string() + ": " + f.what());
    }
    if (total > MaxTotalSize)
      throw Failure(path.string() + ": the entries hold " + std::to_string(total) +
                    " bytes; a package holds at most " + std::to_string(MaxTotalSize));
  }

  size_t Count() const override { return items_.size(); }
  // Counts packed bytes, since those are what is read from the archive; FolderSource counts the
  // uncompressed file size.
  uint64_t InputBytes(size_t i) const override { return items_[i].entry.compressedSize; }
  const ZipEntry& Header(size_t i) const override { return items_[i].entry; }
  NamedEntry Named(size_t i) const override {
    const ZipEntry& z = items_[i].entry;
    return {StubName(z.name, (z.flags & Utf8NameBit) != 0), z.IsFolder()};
  }
  std::string ArchiveComment() const override { return comment_; }

  // Returns the packed bytes unchanged; the unpacked copy exists only for the checks and is thrown
  // away.
  PreparedEntry Prepare(size_t i, Codecs& codecs) const override {
    const Item& item = items_[i];
    const ZipEntry& z = item.entry;
    PreparedEntry out{z, in_.ReadAt(item.dataOffset, z.compressedSize)};
    auto damaged = [&](const std::string& why) {
      throw Failure(in_.Path().string() + ": entry \"" + Printable(z.name) + "\": " + why);
    };
    // The extractor verifies each entry only after writing it; a damaged entry is refused
    // here so that no package is made that cannot be installed.
    uint32_t crc;
    if (z.method == MethodStored) {
      if (z.compressedSize != z.uncompressedSize) damaged("stored entry whose sizes differ");
      crc = libdeflate_crc32(0, out.data.data(), out.data.size());
    } else {
      // The buffer has exactly the declared size. Data that unpacks to more fails for lack of
      // room, and data that unpacks to less succeeds with a smaller made, which the comparison
      // below catches.
      std::vector<uint8_t> plain(z.uncompressedSize);
      size_t used = 0, made = 0;
      libdeflate_result r = libdeflate_deflate_decompress_ex(
          codecs.decompressor, out.data.data(), out.data.size(), plain.data(), plain.size(),
          &used, &made);
      if (r != LIBDEFLATE_SUCCESS || made != plain.size()) damaged("damaged Deflate data");
      // With a compressed size of 120 and a stream that ends after 100 bytes, the output and CRC
      // could still be right; the 20 leftover bytes are refused all the same.
      if (used != out.data.size())
        damaged("the Deflate stream ends before its compressed size is used up");
      crc = libdeflate_crc32(0, plain.data(), plain.size());
    }
    if (crc != z.crc) damaged("bad CRC (the archive is damaged)");
    return out;
  }

 private:
  struct Item {
    ZipEntry entry;
    // Position in the archive file of the first data byte, behind the local header.
    uint64_t dataOffset = 0;
  };
  // Stays open as long as the source lives. ReadAt takes its own offset and moves no shared file
  // position, so Prepare calls can overlap.
  InputFile in_;
  std::vector<Item> items_;
  std::string comment_;
};

}  // namespace

std::unique_ptr<EntrySource> OpenFolderSource(const fs::path& root, const std::optional<fs::path>& output) {
  return std::make_unique<FolderSource>(root, output);
}

std::unique_ptr<EntrySource> OpenZipSource(const fs::path& zipFile) {
  return std::make_unique<ZipSource>(zipFile);
}

}  // namespace ovse
