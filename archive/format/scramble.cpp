#include "archive/format/scramble.h"

#include <string.h>

#include "archive/format/format.h"

static uint32_t RotateLeft(uint32_t v, unsigned n)
{
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}

static uint32_t RotateRight(uint32_t v, unsigned n)
{
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

static unsigned CountBits(uint32_t v)
{
    unsigned n = 0;
    for (; v; v &= v - 1)
        n++;
    return n;
}

void ScrambleBlock(unsigned char* block, uint32_t length)
{
    ScramblePart(block, length, length, 0);
}

void ScramblePart(unsigned char* part, uint32_t length, uint32_t blockLength, uint32_t offset)
{
    if (blockLength < 4 || offset >= blockLength)
        return;
    // Only the whole words of the block change; its last 0 to 3 bytes stay.
    uint32_t words = blockLength / 4 - offset / 4;
    if (words > length / 4)
        words = length / 4;
    unsigned step = ScrambleRotations[CountBits(blockLength) % 8];
    uint32_t key = RotateRight(blockLength ^ ScrambleConstant, blockLength % 32);
    // Word i's key is the first rotated left i times by step.
    key = RotateLeft(key, (unsigned)(((uint64_t)(offset / 4) * step) % 32));
    unsigned char* p = part;
    for (uint32_t i = 0; i < words; i++, p += 4) {
        WriteLE32(p, ReadLE32(p) ^ key);
        key = RotateLeft(key, step);
    }
}

uint32_t TakeUnscrambled(void* context, unsigned char* to, uint32_t room)
{
    UnscrambledSource* s = static_cast<UnscrambledSource*>(context);
    uint32_t n = s->StoredSize - s->Offset;
    if (n > room)
        n = room & ~3u;          // the next piece starts on a whole word
    memcpy(to, s->Stored + s->Offset, n);
    ScramblePart(to, n, s->StoredSize, s->Offset);
    s->Offset += n;
    return n;
}
