// The size that a compressed stream expands to, found by walking its tokens
// without writing any output: so that a reader learns what an entry's stream
// really holds before it allocates the room that the entry claims.
#ifndef ARCHIVE_EXPANSION_SIZE_H
#define ARCHIVE_EXPANSION_SIZE_H

#include <stdint.h>

// 1 and *expanded when the stream of streamLength bytes is valid and expands
// to at most limit bytes: no match reaches before the start of the output,
// and its end marker lies within the stream. 0 otherwise, as soon as the
// output would pass limit. Costs one pass over the stream and no memory.
int MeasureExpansion(const unsigned char* stream, uint32_t streamLength, uint64_t limit, uint64_t* expanded);

#endif
