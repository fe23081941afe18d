#include "signing_fields.h"

#include "../core/le_bytes.h"

void ZeroSigningFields(uint8_t* image, uint32_t size) {
  // Offsets within the PE format: e_lfanew at 0x3C of the MS-DOS header; behind "PE\0\0" the
  // 20-byte file header, whose SizeOfOptionalHeader is at 16; then the optional header with
  // Magic at 0, CheckSum at 64 and, just in front of the data directory (at 96 in PE32, 112 in
  // PE32+), NumberOfRvaAndSizes. The certificate table is directory entry 4.
  if (size < 0x40 || Get16(image) != 0x5A4D) return;  // "MZ"
  uint32_t pe = Get32(image + 0x3C);
  // Behind the MS-DOS header, so that the fields zeroed never overlap e_lfanew.
  if (pe < 0x40 || pe > size - 24 || Get32(image + pe) != 0x00004550) return;  // "PE\0\0"
  uint8_t* optional = image + pe + 24;
  uint32_t optionalSize = Get16(image + pe + 20);
  // The optional header inside the image, long enough for the smaller directory's 5 entries.
  if (optionalSize > size - pe - 24 || optionalSize < 96 + 5 * 8) return;
  uint16_t magic = Get16(optional);
  uint32_t directory = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;  // PE32, PE32+
  if (directory == 0 || optionalSize < directory + 5 * 8 || Get32(optional + directory - 4) < 5)
    return;
  memset(optional + 64, 0, 4);
  memset(optional + directory + 4 * 8, 0, 8);
}
