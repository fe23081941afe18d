// Raw ZIP archives for the walk's tests, record by record, so that a test can make exactly
// the archive it needs: damaged, odd or hostile ones included.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Raw Deflate (no zlib wrapper) of the data at the given level.
inline std::string RawDeflate(const std::string& data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct ZipEntrySpec {
  std::string name = {};
  std::string content = {};  // the uncompressed data
  uint16_t method = 0;  // 0 stored, 8 deflated (compressed here); others stored as given
  uint16_t flags = 0;
  uint16_t time = 0x6B5A;  // 13:26:52
  uint16_t date = 0x5A94;  // 2025-04-20
  uint16_t madeBy = 0x0314;  // Unix, 2.0
  uint32_t unixMode = 0;     // 0: no mode in the central record
  std::string extra = {};
  bool writeDescriptor = false;          // 16 bytes PK 07 08 behind the data (sizes kept)
  // A streamed entry as writers to a pipe make it: bit 3, a descriptor, and 0 in the local
  // header for the crc-32 and, unless keepLocalSizes, both sizes (Python's zipfile; Info-ZIP
  // and bsdtar keep the sizes they know). The central record holds the real values.
  bool streamed = false;
  bool keepLocalSizes = false;
  const std::string* rawData = nullptr;  // the stored bytes, instead of content's encoding
  bool overrideCrc = false;
  uint32_t crc = 0;
  std::string centralName = {};  // empty: the same as name
  std::string centralComment = {};  // the central record's file comment
  std::string centralExtra = {};    // the central record's extra field (not the local one's)
};

// An Info-ZIP Unicode Path extra field (0x7075) giving `name` for the header name
// `headerName` (its CRC-32), of the given version; `crcDelta` makes it stale.
inline std::string UnicodePathField(const std::string& headerName, const std::string& name, uint8_t version = 1,
                                    uint32_t crcDelta = 0) {
  std::string body(1, static_cast<char>(version));
  uint32_t crc = Crc32Of(headerName) + crcDelta;
  for (int i = 0; i < 4; ++i) body += static_cast<char>(crc >> (8 * i));
  body += name;
  std::string field = "\x75\x70";
  field += static_cast<char>(body.size() & 0xFF);
  field += static_cast<char>(body.size() >> 8);
  return field + body;
}

class ZipBuilder {
 public:
  static void Put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
  }

  // Appends a local header with its data (and descriptor); remembers it for the directory.
  void AddLocal(const ZipEntrySpec& e) {
    std::string data = e.rawData ? *e.rawData : e.method == 8 ? RawDeflate(e.content) : e.content;
    uint32_t crc = e.overrideCrc ? e.crc : Crc32Of(e.content);
    Local l{e, static_cast<uint32_t>(bytes_.size()), crc, static_cast<uint32_t>(data.size())};
    bool sizes = !e.streamed || e.keepLocalSizes;
    bytes_ += std::string("PK\x03\x04", 4);
    Put16(bytes_, 20);
    Put16(bytes_, static_cast<uint16_t>(e.flags | (e.streamed ? 8 : 0)));
    Put16(bytes_, e.method);
    Put16(bytes_, e.time);
    Put16(bytes_, e.date);
    Put32(bytes_, e.streamed ? 0 : crc);
    Put32(bytes_, sizes ? static_cast<uint32_t>(data.size()) : 0);
    Put32(bytes_, sizes ? static_cast<uint32_t>(e.content.size()) : 0);
    Put16(bytes_, static_cast<uint16_t>(e.name.size()));
    Put16(bytes_, static_cast<uint16_t>(e.extra.size()));
    bytes_ += e.name + e.extra + data;
    if (e.writeDescriptor || e.streamed) {
      bytes_ += std::string("PK\x07\x08", 4);
      Put32(bytes_, crc);
      Put32(bytes_, static_cast<uint32_t>(data.size()));
      Put32(bytes_, static_cast<uint32_t>(e.content.size()));
    }
    locals_.push_back(l);
  }

  void AddCentral(const ZipEntrySpec& e, uint32_t localOffset = 0, uint32_t crc = 0,
                  uint32_t compressed = 0) {
    const std::string& name = e.centralName.empty() ? e.name : e.centralName;
    bytes_ += std::string("PK\x01\x02", 4);
    Put16(bytes_, e.madeBy);
    Put16(bytes_, 20);
    Put16(bytes_, static_cast<uint16_t>(e.flags | (e.streamed ? 8 : 0)));
    Put16(bytes_, e.method);
    Put16(bytes_, e.time);
    Put16(bytes_, e.date);
    Put32(bytes_, crc);
    Put32(bytes_, compressed);
    Put32(bytes_, static_cast<uint32_t>(e.content.size()));
    Put16(bytes_, static_cast<uint16_t>(name.size()));
    Put16(bytes_, static_cast<uint16_t>(e.centralExtra.size()));
    Put16(bytes_, static_cast<uint16_t>(e.centralComment.size()));
    Put16(bytes_, 0);
    Put16(bytes_, 0);
    Put32(bytes_, e.unixMode << 16);
    Put32(bytes_, localOffset);
    bytes_ += name;
    bytes_ += e.centralExtra;
    bytes_ += e.centralComment;
  }

  // The central directory of every local entry so far, in their order (or the reverse); the
  // offsets count from `base`, the archive's position in its package.
  void AddDirectory(uint32_t base = 0, bool reversed = false) {
    centralStart_ = static_cast<uint32_t>(bytes_.size());
    for (size_t i = 0; i < locals_.size(); ++i) {
      const Local& l = locals_[reversed ? locals_.size() - 1 - i : i];
      AddCentral(l.spec, base + l.offset, l.crc, l.compressed);
    }
    base_ = base;
  }

  // A directory of the caller's own records (AddCentral) starts here.
  void MarkDirectoryStart() { centralStart_ = static_cast<uint32_t>(bytes_.size()); }

  void AddEnd(const std::string& comment = "") { AddEnd(static_cast<uint16_t>(locals_.size()), comment); }
  // An end record that counts `entries` records.
  void AddEnd(uint16_t entries, const std::string& comment = "") {
    endOffset_ = static_cast<uint32_t>(bytes_.size());
    bytes_ += std::string("PK\x05\x06", 4);
    Put16(bytes_, 0);
    Put16(bytes_, 0);
    Put16(bytes_, entries);
    Put16(bytes_, entries);
    Put32(bytes_, endOffset_ - centralStart_);
    Put32(bytes_, base_ + centralStart_);
    Put16(bytes_, static_cast<uint16_t>(comment.size()));
    bytes_ += comment;
  }

  void AddRaw(const std::string& raw) { bytes_ += raw; }

  // A whole archive: the entries, their directory and the end record.
  static std::string Archive(const std::vector<ZipEntrySpec>& entries) {
    ZipBuilder z;
    for (const auto& e : entries) z.AddLocal(e);
    z.AddDirectory();
    z.AddEnd();
    return z.bytes();
  }

  const std::string& bytes() const { return bytes_; }
  uint32_t endOffset() const { return endOffset_; }

 private:
  struct Local {
    ZipEntrySpec spec;
    uint32_t offset, crc, compressed;
  };
  std::string bytes_;
  std::vector<Local> locals_;
  uint32_t centralStart_ = 0;
  uint32_t endOffset_ = 0;
  uint32_t base_ = 0;
};

}  // namespace testing_support
