#include "archive/expand.h"

#include <string.h>

#include "archive/format.h"

// Two loops share one reader state. The fast loop runs while the stream and
// the output both have room for a whole round (a run of literals and one
// match, with the slack of its unit copies), so that it checks bounds once per
// round instead of once per bit or byte. The careful loop takes over for the
// last few hundred bytes, where it checks every bit, byte and copy.

namespace {

struct BitReader {
    const unsigned char* in;
    const unsigned char* end;
    uint32_t word;       // current control word, used bits shifted out to the left (so they are 0)
    unsigned left;       // bits of it not yet used; word is 0 when this is 0
    int broken;          // set once the stream ran out (careful loop only)
};

// ---- Careful loop: every bit, byte and copy checked --------------------------

inline unsigned Bit(BitReader& r)
{
    if (r.left == 0) {
        if (r.end - r.in < 4) {
            r.broken = 1;
            return 0;
        }
        r.word = ReadLE32(r.in);
        r.in += 4;
        r.left = 32;
    }
    unsigned b = r.word >> 31;
    r.word <<= 1;
    r.left--;
    return b;
}

inline unsigned Bits(BitReader& r, unsigned n)
{
    unsigned v = 0;
    while (n--)
        v = (v << 1) | Bit(r);
    return v;
}

inline unsigned Byte(BitReader& r)
{
    if (r.in >= r.end) {
        r.broken = 1;
        return 0;
    }
    return *r.in++;
}

// Offset code of a long match: the prefix says how many extra bits follow the byte.
inline unsigned LongOffset(BitReader& r)
{
    if (Bit(r)) {
        unsigned b = Byte(r);
        return b * 2 + Bit(r);
    }
    if (Bit(r)) {
        unsigned b = Byte(r);
        return 512 + b * 2 + Bit(r);
    }
    if (Bit(r)) {
        unsigned b = Byte(r);
        return 1024 + b * 4 + Bits(r, 2);
    }
    if (Bit(r)) {
        unsigned b = Byte(r);
        return 2048 + b * 8 + Bits(r, 3);
    }
    unsigned b = Byte(r);
    return 4096 + b * 16 + Bits(r, 4);
}

inline unsigned LongLength(BitReader& r)
{
    if (Bit(r))
        return 3;
    if (Bit(r))
        return 4;
    if (Bit(r))
        return 5 + Bit(r);
    if (Bit(r))
        return 7 + Bits(r, 2);
    if (Bit(r))
        return 11 + Bits(r, 4);
    return 27 + Byte(r);
}

// Copies n bytes from distance d behind op, never writing past n; the same
// bytes as a forward byte-by-byte copy. Distances from 4 go in 4-byte units,
// each read wholly behind the write position; 1 to 3 are pattern fills.
inline void CopyMatchExact(unsigned char* op, unsigned d, unsigned n)
{
    const unsigned char* from = op - d;   // never op[i - d]: unsigned i - d wraps
    unsigned i = 0;
    if (d >= 4) {
        for (; i + 4 <= n; i += 4)
            memcpy(op + i, from + i, 4);
    } else if (d == 1) {
        memset(op, op[-1], n);
        return;
    } else {
        unsigned char unit[4];
        for (unsigned k = 0; k < 4; k++)
            unit[k] = from[k % d];
        unsigned step = d == 2 ? 4 : 3;
        for (; i + 4 <= n; i += step)
            memcpy(op + i, unit, 4);
    }
    for (; i < n; i++)
        op[i] = from[i];
}

// Runs to the end marker; 1 when the output comes to exactly outSize bytes.
int ExpandCarefully(BitReader& r, unsigned char* out, uint32_t pos, uint32_t outSize)
{
    for (;;) {
        if (Bit(r)) {
            unsigned b = Byte(r);
            if (r.broken || pos >= outSize)
                return 0;
            out[pos++] = (unsigned char)b;
            continue;
        }
        unsigned v, n;
        if (Bit(r)) {
            unsigned e = Bit(r);
            unsigned b = Byte(r);
            if (!e) {
                v = b;
            } else {
                v = 256 + b * 8 + Bits(r, 3);
                if (v == 2303 && !r.broken)
                    break;
            }
            n = 2;
        } else {
            v = LongOffset(r);
            n = LongLength(r);
        }
        if (r.broken || v + 1 > pos || n > outSize - pos)
            return 0;
        CopyMatchExact(out + pos, v + 1, n);
        pos += n;
    }
    return pos == outSize;
}

// ---- Fast loop ---------------------------------------------------------------

// What one round can use at most. Stream: a control word fetched at the top
// (4), a run of up to 32 literals copied as two 16-byte units (32), then one
// match: at most one more control word (4), its two bytes (2), and a peek of 4
// bytes at the stream position. Output: the literal units (32), then a match
// of up to 282 bytes copied in units of up to 16 (282 + 15).
const uint32_t StreamSlack = 4 + 32 + 4 + 2 + 4;
const uint32_t OutputSlack = 32 + 282 + 15;

inline unsigned LeadingZeros(uint32_t x)   // x != 0
{
#if defined(__GNUC__)
    return (unsigned)__builtin_clz(x);
#else
    unsigned n = 0;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        n++;
    }
    return n;
#endif
}

// The next n (1 to 9) code bits without using them. When the current word
// holds fewer, the rest come from the word at the stream position: the
// decoder would fetch it there, as no byte is read before those bits. Bits
// past the end of a prefix code may be wrong (a byte may come first); the
// tables below never look at them.
inline uint32_t Peek(const BitReader& r, unsigned n)
{
    if (r.left >= n)
        return r.word >> (32 - n);
    unsigned rest = n - r.left;
    return ((r.word >> 1) >> (31 - r.left) << rest) | (ReadLE32(r.in) >> (32 - rest));
}

inline void Skip(BitReader& r, unsigned n)
{
    if (r.left >= n) {
        r.word <<= n;        // n <= 9: no shift by 32
        r.left -= n;
        return;
    }
    unsigned rest = n - r.left;
    r.word = ReadLE32(r.in) << rest;
    r.in += 4;
    r.left = 32 - rest;
}

inline uint32_t Take(BitReader& r, unsigned n)
{
    uint32_t v = Peek(r, n);
    Skip(r, n);
    return v;
}

// The code of a match after its first bit (0), from the next 5 bits:
// 1 0 short match, byte only; 1 1 short match, byte and 3 bits; 0 1 long
// match with offset prefix 1; 0 0 1 prefix 01; 0 0 0 1 prefix 001; 0 0 0 0 1
// prefix 0001; 0 0 0 0 0 prefix 0000. Kind: 0 near short, 1 far short,
// 2 + offset class for long; bits: the code bits used, that first 0 included.
struct MatchHead {
    unsigned char kind;
    unsigned char bits;
};

const MatchHead MatchHeads[32] = {
    { 6, 6 }, { 5, 6 }, { 4, 5 }, { 4, 5 }, { 3, 4 }, { 3, 4 }, { 3, 4 }, { 3, 4 },
    { 2, 3 }, { 2, 3 }, { 2, 3 }, { 2, 3 }, { 2, 3 }, { 2, 3 }, { 2, 3 }, { 2, 3 },
    { 0, 3 }, { 0, 3 }, { 0, 3 }, { 0, 3 }, { 0, 3 }, { 0, 3 }, { 0, 3 }, { 0, 3 },
    { 1, 3 }, { 1, 3 }, { 1, 3 }, { 1, 3 }, { 1, 3 }, { 1, 3 }, { 1, 3 }, { 1, 3 },
};

// Per offset class: extra bits behind the byte, and the value's base.
const unsigned char OffsetExtraBits[5] = { 1, 1, 2, 3, 4 };
const unsigned short OffsetBase[5] = { 0, 512, 1024, 2048, 4096 };

// The length code from its next 9 bits: the length (0 when a byte follows the
// prefix 0 0 0 0 0) and the code bits used.
struct LengthCode {
    unsigned short length;
    unsigned char bits;
};

constexpr LengthCode LengthCodeOf(unsigned nine)
{
    if (nine >> 8)
        return { 3, 1 };
    if (nine >> 7)
        return { 4, 2 };
    if (nine >> 6)
        return { (unsigned short)(5 + ((nine >> 5) & 1)), 4 };
    if (nine >> 5)
        return { (unsigned short)(7 + ((nine >> 3) & 3)), 6 };
    if (nine >> 4)
        return { (unsigned short)(11 + (nine & 15)), 9 };
    return { 0, 5 };
}

struct LengthTable {
    LengthCode codes[512];
    constexpr LengthTable() : codes()
    {
        for (unsigned i = 0; i < 512; i++)
            codes[i] = LengthCodeOf(i);
    }
};

constexpr LengthTable Lengths;

// Copies n bytes from distance d to op, with room for 15 bytes behind the n;
// bytes written past n are overwritten by what comes next. Each unit is read
// wholly behind the write position: distances from 16 go in 16-byte units,
// from 8 in 8-byte units. A run of one byte is stored 16 at a time. Other
// distances below 8 write their first 8 bytes one by one, which lays down the
// pattern; then 8-byte units repeat it from a multiple of d that is 8 or more
// back, so each unit starts in step with the pattern.
const unsigned char PatternStep[8] = { 0, 8, 8, 9, 8, 10, 12, 14 };

inline void CopyMatchFast(unsigned char* op, unsigned d, unsigned n)
{
    const unsigned char* from = op - d;
    if (d >= 16) {
        for (unsigned i = 0; i < n; i += 16)
            memcpy(op + i, from + i, 16);
    } else if (d >= 8) {
        for (unsigned i = 0; i < n; i += 8)
            memcpy(op + i, from + i, 8);
    } else if (d == 1) {
        unsigned char run[16];
        memset(run, op[-1], 16);
        for (unsigned i = 0; i < n; i += 16)
            memcpy(op + i, run, 16);
    } else {
        for (unsigned k = 0; k < 8; k++)
            op[k] = from[k];
        unsigned step = PatternStep[d];
        for (unsigned i = 8; i < n; i += 8)
            memcpy(op + i, op + i - step, 8);
    }
}

} // namespace

int ExpandBlock(unsigned char* out, uint32_t outSize, const unsigned char* stream,
                uint32_t streamLength, uint32_t* consumed)
{
    if (streamLength < 4)
        return 0;
    // The fast loop's reader is a local of its own, which the compiler can
    // keep in registers; the careful loop goes on from where it stops.
    BitReader f;
    f.in = stream + 4;
    f.end = stream + streamLength;
    f.word = ReadLE32(stream);
    f.left = 32;
    f.broken = 0;
    unsigned char* op = out;
    // The fast loop runs while a whole round fits before these (not at all
    // when either is too small: the stream position starts behind `stream`).
    const bool roomy = streamLength >= StreamSlack && outSize >= OutputSlack;
    const unsigned char* const fastStreamEnd = roomy ? f.end - StreamSlack : stream;
    const unsigned char* const fastOutEnd = outSize >= OutputSlack ? out + outSize - OutputSlack : out;

    while (f.in <= fastStreamEnd && op <= fastOutEnd) {
        if (f.left == 0) {
            f.word = ReadLE32(f.in);
            f.in += 4;
            f.left = 32;
        }
        // A run of 1 bits is a run of literal bytes; the used bits below
        // are 0, so the run never counts past the bits left.
        uint32_t inverted = ~f.word;
        unsigned run = inverted ? LeadingZeros(inverted) : 32;
        if (run) {
            memcpy(op, f.in, 16);
            if (run > 16)
                memcpy(op + 16, f.in + 16, 16);
            op += run;
            f.in += run;
            f.left -= run;
            f.word = run < 32 ? f.word << run : 0;
            if (f.left == 0)
                continue;
        }

        MatchHead head = MatchHeads[Peek(f, 6) & 31];
        Skip(f, head.bits);
        unsigned v = *f.in++;
        unsigned n = 2;
        if (head.kind == 1) {
            v = 256 + v * 8 + Take(f, 3);
            if (v == 2303)
                return 0;            // the end, with the output still far from full
        } else if (head.kind >= 2) {
            unsigned c = head.kind - 2u;
            v = OffsetBase[c] + (v << OffsetExtraBits[c]) + Take(f, OffsetExtraBits[c]);
            LengthCode lc = Lengths.codes[Peek(f, 9)];
            Skip(f, lc.bits);
            n = lc.length ? lc.length : 27u + *f.in++;
        }
        if (v >= (uint32_t)(op - out))
            return 0;                // reaches before the start
        CopyMatchFast(op, v + 1, n);
        op += n;
    }

    BitReader r = f;
    if (!ExpandCarefully(r, out, (uint32_t)(op - out), outSize))
        return 0;
    if (consumed)
        *consumed = (uint32_t)(r.in - stream);
    return 1;
}
