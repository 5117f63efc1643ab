/*
 * Walks a compressed stream token by token and adds up the lengths, without producing any output.
 * Control words and plain bytes share one input position, so the reads must happen in exactly the
 * encoder's order. A read past the end sets a sticky flag and yields zero, which lets the main
 * loop test for truncation once per token.
 */
#include "archive/format/expansion_size.h"

#include "archive/format/format.h"

namespace {

// Code bits from the 32-bit control words, plain bytes from the stream
// between them, as the decoder takes them.
struct TokenReader {
    const unsigned char* in;
    const unsigned char* end;
    uint32_t word;
    unsigned left;
    int broken;
};

unsigned Bit(TokenReader& r)
{
    // Refilled only when a bit is wanted, not when the last one is used up: plain bytes may still
    // lie before the next word.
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

unsigned Bits(TokenReader& r, unsigned n)
{
    unsigned v = 0;
    while (n--)
        v = (v << 1) | Bit(r);
    return v;
}

unsigned Byte(TokenReader& r)
{
    if (r.in >= r.end) {
        r.broken = 1;
        return 0;
    }
    return *r.in++;
}

// The offset code of a long match: 1 to 4 prefix bits, a byte, extra bits.
unsigned LongOffset(TokenReader& r)
{
    static const unsigned base[5] = { 0, 512, 1024, 2048, 4096 };
    static const unsigned extra[5] = { 1, 1, 2, 3, 4 };
    unsigned row = 0;
    while (row < 4 && !Bit(r))
        row++;
    unsigned b = Byte(r);
    // The rows join without gaps: row 0 gives 0 to 511, row 1 starts at 512, and row 4 ends at
    // 4096 + (255 << 4) + 15 = 8191, a distance of 8192.
    return base[row] + (b << extra[row]) + Bits(r, extra[row]);
}

unsigned LongLength(TokenReader& r)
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

} // namespace

int MeasureExpansion(const unsigned char* stream, uint32_t streamLength, uint64_t limit, uint64_t* expanded)
{
    if (streamLength < 4)
        return 0;
    TokenReader r = { stream + 4, stream + streamLength, ReadLE32(stream), 32, 0 };
    uint64_t size = 0;
    for (;;) {
        unsigned distance, length;
        if (Bit(r)) {
            Byte(r);
            distance = 0;
            length = 1;
        } else if (Bit(r)) {
            unsigned wide = Bit(r);
            unsigned b = Byte(r);
            // The widest code, 256 + 255 × 8 + 7 = 2303, is the end marker, so short distances
            // stop at 2303.
            unsigned v = wide ? 256 + b * 8 + Bits(r, 3) : b;
            if (v == 2303 && !r.broken)
                break;
            distance = v + 1;
            length = 2;
        } else {
            distance = LongOffset(r) + 1;
            length = LongLength(r);
        }
        // A match may not reach back before the first output byte; a literal's distance of 0
        // passes even at size 0.
        if (r.broken || distance > size || size + length > limit)
            return 0;
        size += length;
    }
    *expanded = size;
    return 1;
}
