// A build without libpng (ovse.exe): an .ico file's PNG image is refused, naming why.
#include "failure.h"
#include "png_decode.h"

namespace ovse {

IconPicture DecodePng(const uint8_t*, uint32_t, unsigned, unsigned, const std::string& where) {
  throw Failure(where + ": a PNG image, which this ovse cannot decode (it is built without libpng); "
                "build with the Linux ovse, or give the icon's images as bitmaps");
}

}  // namespace ovse
