/*
 * Defines the shared window pointer; static storage starts it null.
 */
#include "inflate.h"

uint8_t* SlidingWindow;
