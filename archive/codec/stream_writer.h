// Writing a stream of the compression format: code bits into control words,
// plain bytes between them, and what each token costs. Shared by the
// encoder's levels.
#ifndef ARCHIVE_STREAM_WRITER_H
#define ARCHIVE_STREAM_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <utility>
#include <vector>

#include "archive/format/format.h"

const unsigned LongMatchMin = 3;
const unsigned LongMatchMax = 282;
const uint32_t LongDistanceMax = 8192;
const uint32_t ShortDistanceNear = 256;     // short matches up to here take 3 code bits, farther ones 6
const uint32_t ShortDistanceMax = 2303;     // distance 2304 would be the end marker's code
const unsigned OffsetClassCount = 5;

// Distance classes of a long match's offset code: the largest distance of
// each, and its code bits (prefix and extra bits; the byte not counted).
const uint32_t OffsetClassEnd[OffsetClassCount] = { 512, 1024, 2048, 4096, 8192 };
const unsigned OffsetCodeBits[OffsetClassCount] = { 2, 3, 5, 7, 8 };

inline unsigned OffsetClassOf(uint32_t distance)
{
    uint32_t v = distance - 1;
    return v < 512 ? 0 : v < 1024 ? 1 : v < 2048 ? 2 : v < 4096 ? 3 : 4;
}

// Code bits of a long match's length code (a byte behind it not counted).
inline unsigned LengthCodeBits(unsigned length)
{
    return length == 3 ? 1 : length == 4 ? 2 : length <= 6 ? 4 : length <= 10 ? 6 : length <= 26 ? 9 : 5;
}

// Costs in bits, a plain byte counting 8: the stream's size in bits, but for
// the padding of its last control word.
const unsigned LiteralCost = 1 + 8;
const unsigned ShortNearCost = 3 + 8;
const unsigned ShortFarCost = 6 + 8;
const unsigned EndMarkerCost = 6 + 8;

// Bytes a and b have in common from their start, up to limit, counting from
// `from` (which they share). Eight bytes are compared at a time; the first
// that differs is found from the lowest set bit of their difference.
inline unsigned CommonLength(const unsigned char* a, const unsigned char* b, unsigned from, unsigned limit)
{
    unsigned n = from;
    while (n + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return n + (unsigned)__builtin_clzll(x ^ y) / 8;
#elif defined(__GNUC__)
            return n + (unsigned)__builtin_ctzll(x ^ y) / 8;
#else
            break;      // the byte loop below finds it
#endif
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        n++;
    return n;
}

inline unsigned ShortCost(uint32_t distance)
{
    return distance <= ShortDistanceNear ? ShortNearCost : ShortFarCost;
}

// Code bits only (no bytes) of each token.
inline unsigned ShortBits(uint32_t distance)
{
    return distance <= ShortDistanceNear ? 3 : 6;
}

inline unsigned LongBits(unsigned length, unsigned offsetClass)
{
    return 2 + OffsetCodeBits[offsetClass] + LengthCodeBits(length);
}

inline unsigned LongCost(unsigned length, unsigned offsetClass)
{
    return LongBits(length, offsetClass) + (length >= 27 ? 16 : 8);
}

// Code bits go into the current control word, most significant first; a new
// word is reserved at the end of the stream when a bit finds the current one
// full, which is exactly where the decoder fetches it. The buffer is sized
// for the worst case (every byte a literal) of the input coded between two
// DropFinished, so writes need no checks.
struct StreamWriter {
    std::vector<unsigned char> buffer;
    unsigned char* at;          // next plain byte
    unsigned char* wordAt;      // the current control word
    uint32_t word;
    unsigned used;              // its bits written
};

inline void StartStream(StreamWriter& w, size_t inputSize)
{
    // 9 bits an input byte at most, the end marker, a word of padding.
    w.buffer.resize(inputSize + inputSize / 8 + 16);
    w.wordAt = w.buffer.data();
    w.at = w.wordAt + 4;
    w.word = 0;
    w.used = 0;
}

// n (1 to 16) bits of value, the most significant first.
inline void PutBits(StreamWriter& w, uint32_t value, unsigned n)
{
    if (n <= 32 - w.used) {
        w.word |= value << (32 - w.used - n);
        w.used += n;
        return;
    }
    unsigned rest = n - (32 - w.used);
    w.word |= value >> rest;
    WriteLE32(w.wordAt, w.word);
    w.wordAt = w.at;
    w.at += 4;
    w.word = value << (32 - rest);
    w.used = rest;
}

inline void PutByte(StreamWriter& w, unsigned value)
{
    *w.at++ = (unsigned char)value;
}

inline void PutLiteral(StreamWriter& w, unsigned char b)
{
    PutBits(w, 1, 1);
    PutByte(w, b);
}

inline void PutShortMatch(StreamWriter& w, uint32_t distance)
{
    uint32_t v = distance - 1;
    if (v < 256) {
        PutBits(w, 2, 3);                       // 0 1 0
        PutByte(w, v);
    } else {
        PutBits(w, 3, 3);                       // 0 1 1
        PutByte(w, (v - 256) >> 3);
        PutBits(w, v & 7, 3);
    }
}

inline void PutLongMatch(StreamWriter& w, unsigned length, uint32_t distance)
{
    uint32_t v = distance - 1;
    unsigned c = OffsetClassOf(distance);
    static const unsigned prefixBits[OffsetClassCount] = { 1, 2, 3, 4, 4 };
    static const unsigned prefix[OffsetClassCount] = { 1, 1, 1, 1, 0 };
    static const unsigned extraBits[OffsetClassCount] = { 1, 1, 2, 3, 4 };
    static const uint32_t base[OffsetClassCount] = { 0, 512, 1024, 2048, 4096 };
    PutBits(w, prefix[c], 2 + prefixBits[c]);   // 0 0, then the prefix
    PutByte(w, (v - base[c]) >> extraBits[c]);
    uint32_t extra = v & ((1u << extraBits[c]) - 1);
    // The extra bits and the length code go out together.
    unsigned bits;
    uint32_t code;
    if (length == 3) {
        code = 1, bits = 1;
    } else if (length == 4) {
        code = 1, bits = 2;
    } else if (length <= 6) {
        code = 2 | (length - 5), bits = 4;
    } else if (length <= 10) {
        code = 4 | (length - 7), bits = 6;
    } else if (length <= 26) {
        code = 16 | (length - 11), bits = 9;
    } else {
        code = 0, bits = 5;
    }
    PutBits(w, extra << bits | code, extraBits[c] + bits);
    if (length >= 27)
        PutByte(w, length - 27);
}

// The end marker; the unused low bits of the last word stay 0. Every byte
// up to w.at is then final.
inline void EndStream(StreamWriter& w)
{
    PutBits(w, 3, 3);                           // 0 1 1
    PutByte(w, 255);
    PutBits(w, 7, 3);                           // 1 1 1
    WriteLE32(w.wordAt, w.word);
}

inline std::vector<unsigned char> FinishStream(StreamWriter& w)
{
    EndStream(w);
    w.buffer.resize((size_t)(w.at - w.buffer.data()));
    return std::move(w.buffer);
}

// The bytes before the current control word are final: the first
// FinishedLength(w) of w.buffer. DropFinished moves the rest to the front,
// making room for further tokens.
inline size_t FinishedLength(const StreamWriter& w)
{
    return (size_t)(w.wordAt - w.buffer.data());
}

inline void DropFinished(StreamWriter& w)
{
    size_t rest = (size_t)(w.at - w.wordAt);
    memmove(w.buffer.data(), w.wordAt, rest);
    w.wordAt = w.buffer.data();
    w.at = w.wordAt + rest;
}

#endif
