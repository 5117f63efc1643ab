#include "archive/delta/delta_format.h"

#include <string.h>

#include "archive/format/format.h"

const unsigned char DeltaMagic[4] = { 'Q', 'Z', '2', 'P' };

void WriteDeltaHeader(unsigned char* to, const DeltaHeader* header)
{
    memcpy(to, DeltaMagic, 4);
    WriteLE32(to + 4, DeltaVersion);
    WriteLE64(to + 8, header->OldSize);
    memcpy(to + 16, header->OldDigest, DeltaDigestSize);
    WriteLE64(to + 48, header->NewSize);
    memcpy(to + 56, header->NewDigest, DeltaDigestSize);
    WriteLE64(to + 88, header->NewTime);
    WriteLE32(to + 96, header->BlockCount);
    WriteLE32(to + 100, 0);
}

void WriteDeltaBlockHeader(unsigned char* to, const DeltaBlockHeader* block)
{
    const uint32_t fields[8] = { block->NewLength, block->ControlExpanded, block->ControlStored,
                                 block->DiffExpanded, block->DiffStored, block->LiteralExpanded,
                                 block->LiteralStored, block->Flags };
    for (int i = 0; i < 8; i++)
        WriteLE32(to + 4 * i, fields[i]);
}

int DeltaEntryVersion(const char* entryName, const char** fileName)
{
    if (entryName[0] != '?' || entryName[1] < '0' || entryName[1] > '9' || entryName[2] != '?' || !entryName[3])
        return -1;
    *fileName = entryName + 3;
    return entryName[1] - '0';
}
