// Decimal texts of profile values. Portable: shared by the updater and qz2.
#ifndef CONFIG_VALUES_NUMBER_TEXT_H
#define CONFIG_VALUES_NUMBER_TEXT_H

#include <stdint.h>

// Leading white space, an optional sign, digits up to the first other
// character; no digits give 0. TextToInt32 gives the nearest limit beyond
// the 32-bit range; TextToUInt64 gives the two's complement of the
// magnitude for a minus sign.
int32_t TextToInt32(const char* text);
uint64_t TextToUInt64(const char* text);

#endif
