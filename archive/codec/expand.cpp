#include "archive/codec/expand.h"

#include <string.h>

#include "archive/codec/expand_state.h"
#include "archive/codec/token_reader.h"
#include "archive/format/format.h"

// Two loops share one state. The fast loop runs while the stream and the
// output both have room for a whole round (a run of literals and one match,
// with the slack of its unit copies), so that it checks bounds once per
// round instead of once per bit or byte. The careful loop takes over for the
// last bytes, where it checks every bit, byte and copy. Between runs of the
// fast loop a window hands its filled piece on and a stream in pieces takes
// in its next piece; the careful loop does both itself when it must.

namespace {

// ---- Pieces: more stream, more window -----------------------------------------

// Hands the window's filled piece to the sink and keeps the last
// ExpandHistory bytes at its start, or at the start of the other window,
// which then takes over. Called only with more than that written.
int Slide(ExpandState& s)
{
    if (!s.sink(s.sinkContext, s.pending, (uint32_t)(s.op - s.pending)))
        return 0;
    unsigned char* keep = s.op - ExpandHistory;
    s.moved += (uint32_t)(keep - s.start);
    unsigned char* next = s.start;
    if (s.other) {
        next = s.other;
        s.other = s.start;
        s.limit = next + (s.limit - s.start);
    }
    memmove(next, keep, ExpandHistory);
    s.start = next;
    s.op = next + ExpandHistory;
    s.pending = s.op;
    return 1;
}

inline uint32_t OutputLeft(const ExpandState& s)
{
    return s.outSize - s.moved - (uint32_t)(s.op - s.start);
}

// ---- Careful loop: every bit, byte and copy checked --------------------------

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

// Room in the window for n more bytes, handing a piece on if need be. 1, or
// 0 when the sink said stop (then *stopped is set).
inline int MakeRoom(ExpandState& s, unsigned n, int* stopped)
{
    if ((uint32_t)(s.limit - s.op) >= n)
        return 1;
    if (!Slide(s)) {
        *stopped = 1;
        return 0;
    }
    return 1;
}

// Runs to the end marker.
int ExpandCarefully(ExpandState& s)
{
    int stopped = 0;
    for (;;) {
        unsigned v, n;
        int token = ReadToken(s, &v, &n);
        if (token == TokenEnd)
            break;
        if (token == TokenLiteral) {
            if (s.broken || OutputLeft(s) < 1)
                return ExpandInvalid;
            if (!MakeRoom(s, 1, &stopped))
                return ExpandStopped;
            *s.op++ = (unsigned char)v;
            continue;
        }
        if (s.broken || v + 1 > (uint32_t)(s.op - s.start) || n > OutputLeft(s))
            return ExpandInvalid;
        if (!MakeRoom(s, n, &stopped))
            return ExpandStopped;
        CopyMatchExact(s.op, v + 1, n);
        s.op += n;
    }
    return OutputLeft(s) == 0 ? ExpandDone : ExpandInvalid;
}

// ---- Fast loop ---------------------------------------------------------------

// What one round can use at most. Stream: a control word fetched at the top
// (4), a run of up to 32 literals copied as two 16-byte units (32), then one
// match: the 4 bytes of the next control word, at the stream position or one
// byte behind it, and the offset byte (5), and a length byte (1). Output:
// the literal units (32), then a match of up to 282 bytes copied in units of
// up to 16 (282 + 15).
const uint32_t StreamSlack = 4 + 32 + 5 + 1;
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

enum { EndValue = 2303 };   // a far short match's value that is the end marker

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

// A match's code from the 12 code bits behind its first bit (0): the head
// (short or long, and a long match's offset prefix), the offset's further
// bits (which follow the offset byte in the stream) and a long match's
// length code. Each field has a byte (the value two) of its own, so that
// the loop loads it as it is, without shifts and masks: the code bits used,
// that first 0 included; the byte's shift (the count of further bits); the
// length (0 when a length byte follows, LengthFollows when the length code
// does not fit in the 12 bits, and the bits used then leave it out); the
// offset value but for the byte; the head's code bits. Most matches thus
// take one look-up. 8 bytes an entry, 32 KiB in all.
enum { MatchCodeBits = 12, LengthFollows = 31 };

struct MatchCode {
    unsigned short value;
    unsigned char bits, shift, length, head;
    unsigned char unused[2];
};

constexpr MatchCode PackMatchCode(unsigned bits, unsigned shift, unsigned length, unsigned value, unsigned head)
{
    return { (unsigned short)value, (unsigned char)bits, (unsigned char)shift, (unsigned char)length,
             (unsigned char)head, { 0, 0 } };
}

constexpr MatchCode MatchCodeOf(unsigned code)
{
    // Bit k of the code, counted from its first.
    auto bit = [code](unsigned k) { return (code >> (MatchCodeBits - 1 - k)) & 1; };
    if (bit(0)) {
        if (!bit(1))
            return PackMatchCode(1 + 2, 0, 2, 0, 1 + 2);
        return PackMatchCode(1 + 5, 3, 2, 256 + (bit(2) << 2 | bit(3) << 1 | bit(4)), 1 + 2);
    }
    unsigned prefix = 1, cls = 0;
    while (cls < 4 && !bit(prefix)) {
        prefix++;
        cls++;
    }
    if (cls == 4)
        prefix--;   // 0 0 0 0: four bits, no 1 behind them
    const unsigned extraOf[5] = { 1, 1, 2, 3, 4 };
    const unsigned baseOf[5] = { 0, 512, 1024, 2048, 4096 };
    unsigned at = 1 + prefix;
    unsigned extra = extraOf[cls];
    unsigned further = 0;
    for (unsigned k = 0; k < extra; k++)
        further = further << 1 | bit(at + k);
    at += extra;
    unsigned nine = 0;
    for (unsigned k = 0; k < 9; k++)
        nine = nine << 1 | (at + k < MatchCodeBits ? bit(at + k) : 0);
    LengthCode lc = LengthCodeOf(nine);
    if (at + lc.bits > MatchCodeBits)
        return PackMatchCode(1 + at, extra, LengthFollows, baseOf[cls] + further, 1 + 1 + prefix);
    return PackMatchCode(1 + at + lc.bits, extra, lc.length, baseOf[cls] + further, 1 + 1 + prefix);
}

struct MatchCodeTable {
    MatchCode codes[1u << MatchCodeBits];
    constexpr MatchCodeTable() : codes()
    {
        for (unsigned i = 0; i < (1u << MatchCodeBits); i++)
            codes[i] = MatchCodeOf(i);
    }
};

constexpr MatchCodeTable MatchCodes;

// A match's code from the code bits at the top of ahead, its first bit (0)
// included: its entry, the code bits used and the length (0 when a length
// byte follows).
inline const MatchCode* DecodeMatchCode(uint64_t ahead, unsigned* bits, unsigned* length)
{
    const MatchCode* code = &MatchCodes.codes[(unsigned)(ahead >> (63 - MatchCodeBits)) & ((1u << MatchCodeBits) - 1)];
    *bits = code->bits;
    *length = code->length;
    if (*length == LengthFollows) {
        LengthCode lc = Lengths.codes[(unsigned)((ahead << *bits) >> 55)];
        *bits += lc.bits;
        *length = lc.length;
    }
    return code;
}

// The same from the code bits at the top of a word alone, the bits behind
// them 0 and its top bit the match's first (0), so that the word shifted
// is the look-up's index as it is. Two steps less before the look-up than
// from 64 bits: it is on the path from one round to the next, whose length
// sets the speed.
inline const MatchCode* DecodeMatchCode(uint32_t word, unsigned* bits, unsigned* length)
{
    const MatchCode* code = &MatchCodes.codes[word >> (31 - MatchCodeBits)];   // below 1 << MatchCodeBits
    *bits = code->bits;
    *length = code->length;
    if (*length == LengthFollows) {
        LengthCode lc = Lengths.codes[(word << *bits) >> 23];   // *bits is at most 12 here
        *bits += lc.bits;
        *length = lc.length;
    }
    return code;
}

// Per distance below 8: the low d bytes of a 64-bit number, and the factor
// that repeats them over all 8 bytes (its 1 bits d bytes apart, so the
// product has no carries); then the 8-byte units of the pattern go down a
// whole number of periods apart.
const uint64_t NearMask[8] = { 0, 0xFFull, 0xFFFFull, 0xFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFFFull,
                               0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFull };
const uint64_t NearRepeat[8] = { 0, 0x0101010101010101ull, 0x0001000100010001ull, 0x0001000001000001ull,
                                 0x0000000100000001ull, 0x0000010000000001ull, 0x0001000000000001ull,
                                 0x0100000000000001ull };
const unsigned char NearStep[8] = { 0, 8, 8, 6, 8, 5, 6, 7 };

// Copies n bytes from distance d (below 16) to op, with room for 15 bytes
// behind the n; bytes written past n are overwritten by what comes next.
// Distances from 8 go in 8-byte units, each read wholly behind the write
// position; below 8 the last d bytes, repeated, make an 8-byte unit that is
// stored in step with them.
inline void CopyNearMatch(unsigned char* op, unsigned d, unsigned n)
{
    if (d >= 8) {
        const unsigned char* from = op - d;
        for (unsigned i = 0; i < n; i += 8)
            memcpy(op + i, from + i, 8);
        return;
    }
    uint64_t unit = (ReadLE64(op - d) & NearMask[d]) * NearRepeat[d];
    unsigned step = NearStep[d];
    for (unsigned i = 0; i < n; i += step)
        WriteLE64(op + i, unit);
}

// Rounds while the stream position is at most inLimit and the output at
// most outLimit. ExpandDone when one of them is passed, ExpandInvalid for a
// match before the start or an end marker (the output is far from full).
int ExpandFast(ExpandState& s, const unsigned char* inLimit, const unsigned char* outLimit)
{
    // Locals of their own, which the compiler can keep in registers.
    const unsigned char* in = s.in;
    uint32_t word = s.word;
    unsigned left = s.left;
    unsigned char* op = s.op;
    unsigned char* const start = s.start;
    int result = ExpandDone;

    while (in <= inLimit && op <= outLimit) {
        if (left == 0) {
            word = ReadLE32(in);
            in += 4;
            left = 32;
        }
        // A run of 1 bits is a run of literal bytes; the used bits below
        // are 0, so the run never counts past the bits left.
        uint32_t inverted = ~word;
        memcpy(op, in, 16);
        memcpy(op + 16, in + 16, 16);
        if (!inverted) {                           // a whole word of them
            op += 32;
            in += 32;
            word = 0;
            left = 0;
            continue;
        }
        unsigned run = LeadingZeros(inverted);
        op += run;
        in += run;
        left -= run;
        word <<= run;                              // its top bit is now 0
        if (left == 0)
            continue;

        // The match: its code from the bits of this word, and when it reaches
        // past them, again from those bits and the next word's. That word
        // lies where the stream position is when the bits run out: before
        // the offset byte when the head reaches past them, else behind it.
        unsigned bits, length;
        const MatchCode* code = DecodeMatchCode(word, &bits, &length);
        unsigned byte;
        if (bits <= left) {
            byte = *in++;
            word <<= bits;                         // bits < 32
            left -= bits;
        } else {
            bool headCrosses = code->head > left;
            uint64_t ahead = (uint64_t)word << 32 | (uint64_t)ReadLE32(headCrosses ? in : in + 1) << (32 - left);
            code = DecodeMatchCode(ahead, &bits, &length);
            byte = in[headCrosses ? 4 : 0];
            in += 5;
            word = (uint32_t)((ahead << bits) >> 32);
            left = left + 32 - bits;
        }
        unsigned v = code->value + (byte << code->shift);
        unsigned n = length ? length : 27u + *in++;
        if (v >= (uint32_t)(op - start)) {
            result = ExpandInvalid;                // reaches before the start
            break;
        }
        if (v == EndValue && n == 2) {
            result = ExpandInvalid;                // the end, with the output still far from full
            break;
        }
        unsigned d = v + 1;
        if (d >= 16) {
            const unsigned char* from = op - d;
            memcpy(op, from, 16);
            for (unsigned i = 16; i < n; i += 16)
                memcpy(op + i, from + i, 16);
        } else {
            CopyNearMatch(op, d, n);
        }
        op += n;
    }
    s.in = in;
    s.word = word;
    s.left = left;
    s.op = op;
    return result;
}

} // namespace

int RefillStream(ExpandState& s)
{
    uint32_t unread = (uint32_t)(s.end - s.in);
    memmove(s.input, s.in, unread);
    uint32_t room = s.inputSize - unread;
    uint32_t got = s.source(s.sourceContext, s.input + unread, room);
    if (got > room)
        got = room;
    s.in = s.input;
    s.end = s.input + unread + got;
    s.supplied += got;
    if (!got)
        s.sourceDone = 1;
    return got != 0;
}

void BeginExpandFromMemory(ExpandState& s, const unsigned char* stream, uint32_t length)
{
    s.in = stream;
    s.end = stream + length;
    s.supplied = length;
    s.source = 0;
    s.sourceContext = 0;
    s.input = 0;
    s.inputSize = 0;
    s.sourceDone = 1;
}

int RunExpansion(ExpandState& s)
{
    // The first control word is fetched as the first bit is needed.
    s.word = 0;
    s.left = 0;
    s.broken = 0;
    for (;;) {
        if ((uint32_t)(s.end - s.in) < StreamSlack && s.source && !s.sourceDone)
            RefillStream(s);
        uint32_t room = (uint32_t)(s.limit - s.op);
        uint32_t outputLeft = OutputLeft(s);
        if (s.sink && room < OutputSlack && outputLeft > room) {
            if (!Slide(s))
                return ExpandStopped;
            room = (uint32_t)(s.limit - s.op);
        }
        uint32_t reach = room < outputLeft ? room : outputLeft;
        if ((uint32_t)(s.end - s.in) < StreamSlack || reach < OutputSlack)
            break;
        if (ExpandFast(s, s.end - StreamSlack, s.op + (reach - OutputSlack)) != ExpandDone)
            return ExpandInvalid;
    }
    return ExpandCarefully(s);
}

int ExpandBlock(unsigned char* out, uint32_t outSize, const unsigned char* stream,
                uint32_t streamLength, uint32_t* consumed)
{
    ExpandState s;
    BeginExpandFromMemory(s, stream, streamLength);
    s.start = s.op = s.pending = out;
    s.limit = out + outSize;
    s.other = 0;
    s.moved = 0;
    s.outSize = outSize;
    s.sink = 0;
    s.sinkContext = 0;
    if (RunExpansion(s) != ExpandDone)
        return 0;
    if (consumed)
        *consumed = ExpandConsumed(s);
    return 1;
}
