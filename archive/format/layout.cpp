/*
 * These checks test offsets and sizes taken from an archive before they are relied on, with sums
 * and products widened to 64 bits. DecodeDirectory builds on them: it sizes the records,
 * unscrambles and expands or copies them, then accepts them only if the names are terminated.
 */
#include "archive/format/layout.h"

#include <string.h>

#include "archive/codec/expand.h"
#include "archive/format/scramble.h"

int HasArchiveMagic(const ArchiveHeader* header)
{
    return memcmp(header->Magic, ArchiveMagic, sizeof ArchiveMagic) == 0;
}

int DirectoryBlockSize(uint32_t entryCount, uint32_t* size)
{
    if (entryCount > ArchiveEntryLimit)
        return 0;
    uint64_t total = (uint64_t)ArchiveHeaderSize + (uint64_t)ArchiveEntrySize * entryCount;
    if (total > 0xFFFFFFFFu)
        return 0;
    *size = (uint32_t)total;
    return 1;
}

int PlainDirectoryFits(uint32_t directoryOffset, uint32_t entryCount, uint32_t imageSize)
{
    // In 32 bits, offset 0xFFFFFFF0 plus one record would wrap to 264 and seem to fit.
    return (uint64_t)directoryOffset + (uint64_t)ArchiveEntrySize * entryCount <= imageSize;
}

int CompressedDirectoryLength(uint32_t directoryOffset, uint32_t imageSize, uint32_t* length)
{
    // Also keeps the subtraction below from wrapping; an accepted length is at least 1.
    if (directoryOffset >= imageSize)
        return 0;
    *length = imageSize - directoryOffset;
    return 1;
}

int ExpansionPossible(uint32_t streamLength, uint64_t expandedSize)
{
    // 282 bytes for 25 bits is 90.24 bytes per stream byte, rounded up to 91. Passing means only
    // that the size is plausible, not that the stream yields it.
    return expandedSize <= (uint64_t)streamLength * 91;
}

int EntryNamesTerminated(const ArchiveEntry* entries, uint32_t entryCount)
{
    for (uint32_t i = 0; i < entryCount; i++)
        if (!memchr(entries[i].Name, 0, ArchiveNameSize))
            return 0;
    return 1;
}

int DecodeDirectory(uint32_t flags, uint32_t entryCount, unsigned char* stored,
                    uint32_t storedLength, ArchiveEntry* entries)
{
    uint32_t blockSize;
    if (!DirectoryBlockSize(entryCount, &blockSize))
        return 0;
    uint32_t recordsSize = blockSize - ArchiveHeaderSize;
    unsigned char* records = reinterpret_cast<unsigned char*>(entries);
    if (flags & ArchiveFlagCompressed) {
        if (!ExpansionPossible(storedLength, recordsSize))
            return 0;
        // The scrambling lies over the stream, so it comes off before expansion; the caller's
        // stored buffer is changed by this.
        if (flags & ArchiveFlagScrambled)
            ScrambleBlock(stored, storedLength);
        if (!ExpandBlock(records, recordsSize, stored, storedLength))
            return 0;
    } else {
        if (storedLength != recordsSize)
            return 0;
        // The copy is skipped when both are the same buffer, since memcpy must not be given
        // overlapping ranges. Unscrambling afterwards touches only the records, so a separate
        // stored buffer keeps its bytes.
        if (stored != records && recordsSize)
            memcpy(records, stored, recordsSize);
        if (flags & ArchiveFlagScrambled)
            ScrambleBlock(records, recordsSize);
    }
    return EntryNamesTerminated(entries, entryCount);
}

int EntryFitsImage(const ArchiveEntry* entry, uint64_t dataOffset, uint32_t imageSize)
{
    uint32_t stored = EntryStoredSize(entry);
    // The sum is 64-bit because the running dataOffset may already lie beyond 4 GiB.
    if (dataOffset + stored > imageSize)
        return 0;
    if (IsEntryCompressed(entry))
        return ExpansionPossible(stored, EntryExpandedSize(entry));
    return EntryExpandedSize(entry) == stored;
}
