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

namespace {

// Signs that 16 bytes are the head of a digest block: its magic, or its
// algorithm with a length that agrees with its count. A damaged byte spoils
// one sign at most, so a block of ours whose magic (or whose length) is
// damaged is still seen for what it is; padding of zeros shows neither.
int LooksLikeBlockHead(const unsigned char* head)
{
    if (memcmp(head, DigestBlockMagic, sizeof DigestBlockMagic) == 0)
        return 1;
    uint32_t length;
    return ReadLE32(head + 4) == DigestAlgorithmSha256 && DigestBlockLength(ReadLE32(head + 8), &length) &&
           ReadLE32(head + 12) == length;
}

} // namespace

int LocateDigestBlock(const unsigned char* image, uint32_t imageSize, const ArchiveEntry* entries,
                      DigestBlock* found)
{
    if (imageSize < ArchiveHeaderSize)
        return DigestsAbsent;
    const ArchiveHeader* header = reinterpret_cast<const ArchiveHeader*>(image);
    const uint32_t count = HeaderEntryCount(header);
    const uint64_t directoryOffset = HeaderDirectoryOffset(header);
    const uint64_t dataEnd = DataAreaEnd(entries, count);
    uint32_t length;
    const int lengthFits = DigestBlockLength(count, &length);

    // A head anywhere between the data and the directory, at the places where
    // entries may begin (a damaged directory may put the data end in front
    // of the block), or right in front of the directory as the header places
    // it (a damaged directory may put the data end behind the block's start).
    const uint64_t headsEnd = directoryOffset < imageSize ? directoryOffset : imageSize;
    int seen = 0;
    for (uint64_t at = dataEnd; !seen && at + DigestBlockHeadSize <= headsEnd; at += ArchiveDataAlignment)
        seen = LooksLikeBlockHead(image + at);
    if (!seen && lengthFits && directoryOffset <= imageSize && directoryOffset >= (uint64_t)ArchiveHeaderSize + length)
        seen = LooksLikeBlockHead(image + directoryOffset - length);
    if (!seen)
        return DigestsAbsent;

    // The whole block at the data-area end, within [data end, DirectoryOffset).
    if (!lengthFits || directoryOffset > imageSize || dataEnd + length > directoryOffset)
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
