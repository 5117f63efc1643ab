// The encoder's levels behind CompressBlock; each writes a whole stream.
#ifndef ARCHIVE_COMPRESS_LEVELS_H
#define ARCHIVE_COMPRESS_LEVELS_H

#include <stdint.h>

#include <vector>

#include "archive/format/compress.h"

struct ProgressSink {
    CompressProgressFunction function;
    void* context;
};

// Greedy: the latest position with the same 3 bytes, else the latest with
// the same 2 bytes, else a literal.
std::vector<unsigned char> CompressGreedy(const unsigned char* data, uint32_t size, const ProgressSink& progress);

// Parse of least cost over the matches of a binary-tree finder. exhaustive:
// the finder misses no match and every length of every match is weighed,
// over the whole input at once, with the padding of the last control word
// taken into account: the smallest stream there is. Otherwise the search
// is bounded and the parse goes block by block.
std::vector<unsigned char> CompressOptimal(const unsigned char* data, uint32_t size, bool exhaustive,
                                           const ProgressSink& progress);

#endif
