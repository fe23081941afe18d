#include "package_reader.h"

#include <algorithm>

#include "failure.h"
#include "file_io.h"
#include "le_bytes.h"
#include "package/sfx_header.h"
#include "zip_format.h"

namespace ovse {

PackageInfo ReadPackageInfo(const std::filesystem::path& path) {
  InputFile in(path);
  PackageInfo info;
  info.path = path;
  info.fileBytes = in.Size();
  std::optional<PackageFront> read = ReadPackageFront(in);
  if (!read) throw Failure(path.string() + ": not a package (no package header)");
  const std::vector<uint8_t>& front = read->bytes;
  info.headerOffset = read->headerOffset;
  info.header = read->header;
  info.crcState = read->crcState;
  info.computedCrc = read->computedCrc;
  info.image = DescribeImage(front.data(), front.size());
  if (info.image.pe) info.imageResources = ReadImageResources(front);
  const HeaderFields& h = info.header;

  if (h.resourceOffset != 0) {
    uint32_t end = h.configOffset != 0 && h.configOffset < h.stubSize ? h.configOffset : h.stubSize;
    try {
      info.resources = ReadResourceItems(front, h.resourceOffset, end);
    } catch (const Failure& f) {
      info.resourceError = f.what();
    }
  }

  if (h.configOffset != 0) {
    if (h.configOffset >= h.stubSize || h.stubSize > front.size()) {
      info.configError = "the configuration block lies outside the stub";
    } else {
      info.configStoredBytes = h.stubSize - h.configOffset;
      try {
        info.config = ParseConfig(InflateConfig(&front[h.configOffset], info.configStoredBytes),
                                  (h.flags & CustomCaptionFlag) != 0);
      } catch (const Failure& f) {
        info.configError = f.what();
      }
    }
  }

  if (h.endRecordOffset != 0 && h.endRecordOffset + 4 <= in.Size()) {
    uint8_t sig[4];
    in.ReadAt(h.endRecordOffset, sig, 4);
    info.endRecordWhereHeaderSays = Get32(sig) == EndRecordSignature;
  }
  try {
    info.archive = ReadZipDirectory(in, info.endRecordWhereHeaderSays ? h.endRecordOffset : 0);
  } catch (const Failure& f) {
    info.archiveError = f.what();
  }
  return info;
}

}  // namespace ovse
