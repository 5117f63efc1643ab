// The fuzz targets' old file and new bytes for ApplyDelta: the old file
// read from memory (a read outside it fails the run), and the new bytes
// counted and compared with the expected ones as they come.
#ifndef TESTS_FUZZ_DELTA_IO_H
#define TESTS_FUZZ_DELTA_IO_H

#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_check.h"

struct Old {
    const unsigned char* bytes;
    uint64_t size;
};

inline int ReadOld(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    const Old* old = static_cast<const Old*>(context);
    FUZZ_CHECK(offset <= old->size && length <= old->size - offset);
    memcpy(to, old->bytes + offset, length);
    return 1;
}

// Expected 0: a delta of unknown result, whose bytes are only counted.
struct NewBytes {
    const unsigned char* Expected;
    uint64_t ExpectedSize;
    uint64_t Count;
};

inline int Compare(void* context, const unsigned char* bytes, uint32_t length)
{
    NewBytes* out = static_cast<NewBytes*>(context);
    if (out->Expected) {
        FUZZ_CHECK(length <= out->ExpectedSize - out->Count);
        FUZZ_CHECK(memcmp(out->Expected + out->Count, bytes, length) == 0);
    }
    out->Count += length;
    return 1;
}

#endif
