// CRC-32 of the ZIP format (reflected, polynomial 0xEDB88320) over one shared register.
// Callers preset runningCrc to 0xFFFFFFFF and complement it after the last block.
#pragma once

#include <stdint.h>

extern uint32_t Crc32Table[256];  // entry n: eight reflected steps from n
extern uint32_t runningCrc;
// True where Crc32Update folds by carry-less multiplication (set by Crc32BuildTable from
// the processor's features); false, the table method alone. The results are the same.
extern bool crc32Folding;

void Crc32BuildTable();
// Runs count bytes through runningCrc, stores the new value back and returns it.
uint32_t Crc32Update(const void* buffer, uint16_t count);
