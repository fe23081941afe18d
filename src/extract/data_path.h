// The data path: 2,048-byte input and output blocks between the package, the decoder and the
// output file, with the entry's running CRC-32 and the progress counters.
#pragma once

#include <stdint.h>

extern uint8_t* InputBuffer;   // 2,068-byte block, 2,048 used
extern uint8_t* OutputBuffer;  // 2,068-byte block, 2,048 used
