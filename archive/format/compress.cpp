/*
 * Both overloads funnel into one path, which bounds the size, picks the greedy or the optimal
 * encoder by level and hands back the stream that encoder built.
 */
#include "archive/format/compress.h"

#include <stdint.h>

#include <stdexcept>

#include "archive/format/compress_levels.h"

std::vector<unsigned char> CompressBlock(const unsigned char* data, size_t size,
                                         CompressProgressFunction progress, void* context)
{
    return CompressBlock(data, size, CompressDefault, progress, context);
}

std::vector<unsigned char> CompressBlock(const unsigned char* data, size_t size, CompressLevel level,
                                         CompressProgressFunction progress, void* context)
{
    // Must precede the casts to uint32_t below, which would silently drop high bits; the largest
    // size let through is 0xFFFFFFFE.
    if ((uint64_t)size >= 0xFFFFFFFFu)
        throw std::length_error("CompressBlock: input of 4 GiB or more");
    ProgressSink sink = { progress, context };
    std::vector<unsigned char> stream;
    if (level == CompressFast)
        stream = CompressGreedy(data, (uint32_t)size, sink);
    else
        stream = CompressOptimal(data, (uint32_t)size, level == CompressMax, sink);
    // Empty input is reported too, as 0 of 0.
    if (progress)
        progress(size, size, context);
    return stream;
}
