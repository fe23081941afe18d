// CRC-32 of the ZIP format (reflected, polynomial 0xEDB88320). The register is the caller's
// (an engine's runningCrc): preset to 0xFFFFFFFF, complemented after the last block. The
// tables are built once, before any engine runs, and only read after that.
#pragma once

#include <stdint.h>

extern uint32_t Crc32Table[256];  // entry n: eight reflected steps from n
// True where Crc32Update folds by carry-less multiplication (set by Crc32BuildTable from
// the processor's features); false, the table method alone. The results are the same.
extern bool crc32Folding;

void Crc32BuildTable();
// Runs count bytes through the register `crc` and returns its new value.
uint32_t Crc32Update(uint32_t crc, const void* buffer, uint16_t count);
