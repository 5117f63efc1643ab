// The delta fuzz targets' inputs, old file and new bytes for ApplyDelta:
// an input split into a mode and two files, the old file read from memory
// (a read outside it fails the run), and the new bytes counted and
// compared with the expected ones as they come.
#ifndef TESTS_FUZZ_DELTA_IO_H
#define TESTS_FUZZ_DELTA_IO_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_check.h"

// An input: the mode (the first byte's low bit), the first file's length
// (the next two bytes, at most what follows), the first file, the rest.
struct FuzzInput {
    int Mode;
    const unsigned char* First;
    size_t FirstSize;
    const unsigned char* Rest;
    size_t RestSize;
};

// 1 and *in, or 0 when the input is shorter than its three leading bytes.
inline int SplitInput(const uint8_t* data, size_t size, FuzzInput* in)
{
    if (size < 3)
        return 0;
    in->Mode = data[0] & 1;
    size_t first = data[1] | (size_t)data[2] << 8;
    if (first > size - 3)
        first = size - 3;
    in->First = data + 3;
    in->FirstSize = first;
    in->Rest = data + 3 + first;
    in->RestSize = size - 3 - first;
    return 1;
}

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
