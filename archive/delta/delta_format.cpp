/*
 * Turns delta headers, block headers and entry names into bytes and back, with variable-length
 * numbers as the common building block. The header writers append field by field at a running
 * count n, which they return so that the caller knows where the next bytes go. They check no room
 * themselves, so the buffer must hold the stated maximum; number reading and name building take a
 * bound.
 */
#include "archive/delta/delta_format.h"

#include <string.h>

uint32_t WriteDeltaNumber(unsigned char* to, uint64_t value)
{
    uint32_t n = 0;
    while (value >= 0x80) {
        // The cast keeps the low seven bits and the set top bit says more follow: 300 becomes AC
        // 02.
        to[n++] = (unsigned char)(value | 0x80);
        value >>= 7;
    }
    to[n++] = (unsigned char)value;
    return n;
}

uint32_t ReadDeltaNumber(const unsigned char* p, const unsigned char* end, uint64_t* value)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < 10 && p + i < end; i++) {
        unsigned char b = p[i];
        // Nine bytes carry 63 bits, so the tenth can only be 0 or 1.
        if (i == 9 && (b & 0xfe))
            return 0;                         // bits beyond 64, or a tenth byte that goes on
        v |= (uint64_t)(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            *value = v;
            return i + 1;
        }
    }
    // The bytes ended before a final one; *value is left untouched.
    return 0;
}

uint32_t WriteDeltaHeader(unsigned char* to, const DeltaHeader* header)
{
    uint32_t n = 0;
    to[n++] = header->TransformSize ? DeltaVersionTransformed : DeltaVersion;
    n += WriteDeltaNumber(to + n, header->OldSize);
    memcpy(to + n, header->OldDigest, DeltaDigestSize);
    n += DeltaDigestSize;
    n += WriteDeltaNumber(to + n, header->NewSize);
    memcpy(to + n, header->NewDigest, DeltaDigestSize);
    n += DeltaDigestSize;
    if (header->TransformSize)
        n += WriteDeltaNumber(to + n, header->TransformSize);
    return n;
}

uint32_t WriteDeltaBlockHeader(unsigned char* to, const DeltaBlockHeader* block)
{
    uint32_t n = 0;
    to[n++] = (unsigned char)block->Flags;
    if (block->Flags & DeltaBlockCopy)
        return n;
    const uint32_t sections[3][2] = { { block->ControlExpanded, block->ControlStored },
                                      { block->DiffExpanded, block->DiffStored },
                                      { block->LiteralExpanded, block->LiteralStored } };
    int modelled = (block->Flags & DeltaBlockModelled) != 0;
    for (int i = 0; i < 3; i++) {
        n += WriteDeltaNumber(to + n, sections[i][0]);
        // Bit i of the flags belongs to row i, so the rows must stay in the order control, diff,
        // literal.
        if (!modelled && (block->Flags & (1u << i)))
            n += WriteDeltaNumber(to + n, sections[i][1]);
    }
    if (modelled)
        n += WriteDeltaNumber(to + n, block->ModelledStored);
    return n;
}

int DeltaEntryVersion(const char* entryName, const char** fileName)
{
    // The tests run left to right and stop at a terminator, so a short name is not read past its
    // end.
    if (entryName[0] != '?' || entryName[1] < '0' || entryName[1] > '9' || entryName[2] != '?' || !entryName[3])
        return -1;
    *fileName = entryName + 3;
    return entryName[1] - '0';
}

int DeltaEntryName(int version, const char* fileName, char* to, size_t size)
{
    size_t length = strlen(fileName);
    // Three prefix characters and the terminator make the 4: "data.pak" needs 12 bytes.
    if (version < 0 || version >= DeltaMostVersions || length + 4 > size) {
        if (size)
            to[0] = 0;
        return 0;
    }
    to[0] = '?';
    to[1] = (char)('0' + version);
    to[2] = '?';
    memcpy(to + 3, fileName, length + 1);
    return 1;
}
