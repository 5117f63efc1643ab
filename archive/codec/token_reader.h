// Internal to the codec: the careful token reader, one bit, byte and token
// at a time with every read checked. The decoder's careful loop and
// MeasureExpansion both walk the stream through it; the decoder's fast loop
// reads the same tokens its own way, and the fuzz targets cross-check the
// two.
#ifndef ARCHIVE_TOKEN_READER_H
#define ARCHIVE_TOKEN_READER_H

#include "archive/codec/expand_state.h"
#include "archive/format/format.h"

// 1 when at least need stream bytes are at hand, taking in more if a source
// has them.
inline int HaveStream(ExpandState& s, uint32_t need)
{
    while ((uint32_t)(s.end - s.in) < need) {
        if (!s.source || s.sourceDone || !RefillStream(s))
            return 0;
    }
    return 1;
}

// The next code bit; 0 and broken set when the stream has run out.
inline unsigned ReadBit(ExpandState& s)
{
    if (s.left == 0) {
        if (!HaveStream(s, 4)) {
            s.broken = 1;
            return 0;
        }
        s.word = ReadLE32(s.in);
        s.in += 4;
        s.left = 32;
    }
    unsigned b = s.word >> 31;
    s.word <<= 1;
    s.left--;
    return b;
}

inline unsigned ReadBits(ExpandState& s, unsigned n)
{
    unsigned v = 0;
    while (n--)
        v = (v << 1) | ReadBit(s);
    return v;
}

// The next plain byte of the stream; 0 and broken set when it has run out.
inline unsigned ReadByte(ExpandState& s)
{
    if (!HaveStream(s, 1)) {
        s.broken = 1;
        return 0;
    }
    return *s.in++;
}

// Offset code of a long match: the prefix says how many extra bits follow
// the byte.
inline unsigned ReadLongOffset(ExpandState& s)
{
    static const unsigned base[5] = { 0, 512, 1024, 2048, 4096 };
    static const unsigned extra[5] = { 1, 1, 2, 3, 4 };
    unsigned row = 0;
    while (row < 4 && !ReadBit(s))
        row++;
    unsigned b = ReadByte(s);
    return base[row] + (b << extra[row]) + ReadBits(s, extra[row]);
}

inline unsigned ReadLongLength(ExpandState& s)
{
    if (ReadBit(s))
        return 3;
    if (ReadBit(s))
        return 4;
    if (ReadBit(s))
        return 5 + ReadBit(s);
    if (ReadBit(s))
        return 7 + ReadBits(s, 2);
    if (ReadBit(s))
        return 11 + ReadBits(s, 4);
    return 27 + ReadByte(s);
}

enum { TokenLiteral, TokenMatch, TokenEnd };

// Reads one token. TokenLiteral: *value is the byte. TokenMatch: a copy of
// *length bytes from *value + 1 bytes back. TokenEnd: the end marker. The
// values are meaningless once broken is set (the stream ran out), which the
// caller checks after each token.
inline int ReadToken(ExpandState& s, unsigned* value, unsigned* length)
{
    if (ReadBit(s)) {
        *value = ReadByte(s);
        *length = 1;
        return TokenLiteral;
    }
    if (ReadBit(s)) {
        unsigned wide = ReadBit(s);
        unsigned b = ReadByte(s);
        *length = 2;
        if (!wide) {
            *value = b;
            return TokenMatch;
        }
        *value = 256 + b * 8 + ReadBits(s, 3);
        return *value == 2303 && !s.broken ? TokenEnd : TokenMatch;
    }
    *value = ReadLongOffset(s);
    *length = ReadLongLength(s);
    return TokenMatch;
}

#endif
