/*
 * Defines the two shared block pointers, both null until assigned.
 */
#include "data_path.h"

uint8_t* InputBuffer;
uint8_t* OutputBuffer;
