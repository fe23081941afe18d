// The two fields of a PE image that Authenticode signing rewrites once a package is built: the
// optional header's CheckSum (4 bytes) and the certificate table's entry of the data
// directory (8 bytes). Both lie in front of the archive, inside the bytes stubCrc covers, so
// the builder and VerifyStub count them as zero, as they count stubCrc. Every number that
// places them (e_lfanew, the optional header's size and magic, the directory count) is itself
// covered by the CRC, so nothing else can move.
#pragma once

#include <stdint.h>

// Zeroes the 12 bytes in `image` (size bytes) when it is a PE image whose headers lie wholly
// inside it; any other image (an ELF file, a PE header out of bounds) is left as it is.
void ZeroSigningFields(uint8_t* image, uint32_t size);
