// The icon of a Windows package's program: ovse build replaces the stub image's RT_ICON and
// RT_GROUP_ICON resources with the images of an .ico file, so that Explorer, the taskbar and
// the dialog (which loads icon group 1 at the size it needs) all show the package's icon.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ovse {

// The image with its resource section rebuilt: every resource but the icons as it was, then
// icon group 1 listing the file's images in its order, each one an RT_ICON (ids 1, 2, ...)
// holding the image's bytes as the file stores them (DIB or PNG). Sections behind the
// resources (.reloc) move behind the new section; the headers' sizes follow. `icoFile` must
// have passed ReadIcoFile. Throws Failure for an image whose layout this cannot rewrite (no
// resource section, a section other than .reloc behind it, bytes behind the last section, a
// certificate, named resources).
std::vector<uint8_t> ReplaceIconResources(std::span<const uint8_t> image, const std::vector<uint8_t>& icoFile);

}  // namespace ovse
