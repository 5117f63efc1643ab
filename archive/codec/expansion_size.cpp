/*
 * Adds up the token lengths from ReadToken until the end marker; the first invalid token ends the
 * walk with *expanded untouched.
 */
#include "archive/codec/expansion_size.h"

#include "archive/codec/token_reader.h"

int MeasureExpansion(const unsigned char* stream, uint32_t streamLength, uint64_t limit, uint64_t* expanded)
{
    ExpandState s;
    BeginExpandFromMemory(s, stream, streamLength);
    s.word = 0;
    s.left = 0;
    s.broken = 0;
    uint64_t size = 0;
    for (;;) {
        unsigned value, length;
        int token = ReadToken(s, &value, &length);
        if (token == TokenEnd)
            break;
        // Distance 0 lets a literal pass the history check even at size 0.
        unsigned distance = token == TokenLiteral ? 0 : value + 1;
        if (s.broken || distance > size || size + length > limit)
            return 0;
        size += length;
    }
    *expanded = size;
    return 1;
}
