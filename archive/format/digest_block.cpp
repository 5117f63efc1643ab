#include "archive/format/digest_block.h"

#include <string.h>

#include "archive/format/layout.h"

int DigestBlockLength(uint32_t entryCount, uint32_t* length)
{
    uint64_t total = DigestBlockHeadSize + (uint64_t)DigestLength * ((uint64_t)entryCount + 2);
    if (total > 0xFFFFFFFFu)
        return 0;
    *length = (uint32_t)total;
    return 1;
}

uint64_t DataAreaEnd(const ArchiveEntry* entries, uint32_t entryCount)
{
    uint64_t end = ArchiveHeaderSize;
    for (uint32_t i = 0; i < entryCount; i++)
        end = NextDataOffset(end, EntryStoredSize(&entries[i]));
    return end;
}

int StoredDirectorySpan(const ArchiveHeader* header, uint32_t imageSize, uint32_t* offset, uint32_t* length)
{
    const uint32_t directoryOffset = HeaderDirectoryOffset(header);
    const uint32_t count = HeaderEntryCount(header);
    *offset = directoryOffset;
    if (HeaderFlags(header) & ArchiveFlagCompressed)
        return CompressedDirectoryLength(directoryOffset, imageSize, length);
    if (!PlainDirectoryFits(directoryOffset, count, imageSize))
        return 0;
    *length = count * ArchiveEntrySize;
    return 1;
}

int LocateDigestBlock(const unsigned char* image, uint32_t imageSize, const ArchiveEntry* entries,
                      DigestBlock* found)
{
    if (imageSize < ArchiveHeaderSize)
        return DigestsAbsent;
    const ArchiveHeader* header = reinterpret_cast<const ArchiveHeader*>(image);
    const uint32_t count = HeaderEntryCount(header);
    const uint64_t directoryOffset = HeaderDirectoryOffset(header);
    const uint64_t dataEnd = DataAreaEnd(entries, count);
    const int flagged = (HeaderFlags(header) & ArchiveFlagDigests) != 0;
    const int marked = dataEnd + 4 <= imageSize && dataEnd != directoryOffset &&
                       memcmp(image + dataEnd, DigestBlockMagic, sizeof DigestBlockMagic) == 0;
    if (!flagged && !marked)
        return DigestsAbsent;

    uint32_t length;
    if (!DigestBlockLength(count, &length))
        return DigestsDamaged;
    // The whole block within [data end, DirectoryOffset), and that inside the image.
    if (directoryOffset > imageSize || dataEnd + length > directoryOffset)
        return DigestsDamaged;
    const unsigned char* block = image + dataEnd;
    if (memcmp(block, DigestBlockMagic, sizeof DigestBlockMagic) != 0 ||
        ReadLE32(block + 4) != DigestAlgorithmSha256 || ReadLE32(block + 8) != count ||
        ReadLE32(block + 12) != length)
        return DigestsDamaged;
    found->Block = block;
    found->Length = length;
    found->EntryCount = count;
    return DigestsPresent;
}

void WriteDigestBlockHead(unsigned char* block, uint32_t entryCount)
{
    uint32_t length = 0;
    DigestBlockLength(entryCount, &length);
    memcpy(block, DigestBlockMagic, sizeof DigestBlockMagic);
    WriteLE32(block + 4, DigestAlgorithmSha256);
    WriteLE32(block + 8, entryCount);
    WriteLE32(block + 12, length);
}
