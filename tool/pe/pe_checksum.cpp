/*
 * Sums a file given in pieces of any length, carrying a half-finished word from one piece to the
 * next.
 */
#include "tool/pe/pe_checksum.h"

namespace {

// One fold is enough: 0xFFFF + 0xFFFF = 0x1FFFE becomes 0xFFFF, again 16 bits.
inline uint32_t Fold(uint32_t sum)
{
    return (sum & 0xFFFF) + (sum >> 16);
}

} // namespace

void AddToPeChecksum(PeChecksum* c, const unsigned char* bytes, size_t size)
{
    size_t i = 0;
    // An odd Length means the last piece ended inside a word: Odd is its low byte, bytes[0] its
    // high one.
    if (size > 0 && (c->Length & 1)) {
        c->Sum = Fold(c->Sum + (c->Odd | (uint32_t)bytes[0] << 8));
        i = 1;
    }
    for (; i + 1 < size; i += 2)
        c->Sum = Fold(c->Sum + (bytes[i] | (uint32_t)bytes[i + 1] << 8));
    if (i < size)
        c->Odd = bytes[i];
    c->Length += size;
}

uint32_t PeChecksumValue(const PeChecksum& c)
{
    uint32_t sum = c.Sum;
    if (c.Length & 1)
        sum = Fold(sum + c.Odd);
    return (uint32_t)(Fold(sum) + c.Length);
}

uint32_t PeFileChecksum(const unsigned char* file, size_t size, size_t checksumOffset)
{
    PeChecksum c;
    const unsigned char zeros[4] = { 0, 0, 0, 0 };
    // A field not wholly inside the file is not masked.
    if (checksumOffset + 4 > size) {
        AddToPeChecksum(&c, file, size);
        return PeChecksumValue(c);
    }
    AddToPeChecksum(&c, file, checksumOffset);
    AddToPeChecksum(&c, zeros, 4);
    AddToPeChecksum(&c, file + checksumOffset + 4, size - checksumOffset - 4);
    return PeChecksumValue(c);
}
