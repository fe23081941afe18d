// Raw Deflate (RFC 1951) decoding through the data path.
#pragma once

#include <stdint.h>

extern uint8_t* SlidingWindow;  // 32,776-byte block, 32,768 used; never cleared between streams
