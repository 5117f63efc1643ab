// Archive images read back by the tests.
#include "support/archive_reading.h"

#include "archive/format/digest_block.h"
#include "archive/format/digest_check.h"
#include "archive/codec/expand.h"
#include "archive/codec/expansion_size.h"
#include "archive/format/layout.h"
#include "archive/format/scramble.h"

// Reads a whole image: header, directory, digests if there are any, then each entry in directory
// order. The verdict starts as ReadRefused and changes only at the end, so every early return is a
// refusal; Contents may by then hold the entries read before it.
ArchiveReading ReadArchiveImage(const unsigned char* image, size_t imageSize)
{
    ArchiveReading r;
    // Sizes and offsets below are 32-bit, so a larger image is refused before the cast could cut
    // its size.
    if (imageSize < ArchiveHeaderSize || imageSize > 0xFFFFFFFFu)
        return r;
    const uint32_t size = (uint32_t)imageSize;
    const ArchiveHeader* h = reinterpret_cast<const ArchiveHeader*>(image);
    const uint32_t flags = HeaderFlags(h), count = HeaderEntryCount(h);
    uint32_t blockSize, offset, length;
    if (!DirectoryBlockSize(count, &blockSize) || !StoredDirectorySpan(h, size, &offset, &length))
        return r;
    // The count comes from the image: 1000 entries claim 280,000 bytes, so the stored length must
    // be able to yield that before the vector is allocated.
    if ((flags & ArchiveFlagCompressed) && !ExpansionPossible(length, (uint64_t)count * ArchiveEntrySize))
        return r;
    Bytes stored(image + offset, image + offset + length);
    // The extra element keeps the vector non-empty when count is 0, so data() points at real
    // storage.
    std::vector<ArchiveEntry> entries(count + 1);
    if (!DecodeDirectory(flags, count, stored.data(), length, entries.data()))
        return r;

    DigestBlock block;
    int found = LocateDigestBlock(image, size, entries.data(), &block);
    if (found == DigestsDamaged)
        return r;
    // The block is checked against itself before its digests are used to judge header and
    // directory.
    if (found == DigestsPresent &&
        (CheckDigestBlock(&block) != DigestMatches ||
         CheckHeaderAndDirectory(&block, image, image + offset, length) != DigestMatches))
        return r;

    uint64_t dataOffset = ArchiveHeaderSize;
    for (uint32_t i = 0; i < count; i++) {
        const ArchiveEntry* e = &entries[i];
        if (!EntryFitsImage(e, dataOffset, size))
            return r;
        Bytes bytes(image + dataOffset, image + dataOffset + EntryStoredSize(e));
        // Digests cover the bytes as stored, so this check comes before unscrambling and
        // expanding.
        if (found == DigestsPresent &&
            CheckEntryDigest(&block, i, bytes.data(), (uint32_t)bytes.size()) != DigestMatches)
            return r;
        // ScrambleBlock is its own inverse: the same call scrambles entries in BuildParts.
        if (IsEntryScrambled(e))
            ScrambleBlock(bytes.data(), (uint32_t)bytes.size());
        if (IsEntryCompressed(e)) {
            Bytes out(EntryExpandedSize(e));
            int expanded = ExpandBlock(out.data(), (uint32_t)out.size(), bytes.data(), (uint32_t)bytes.size());
            uint64_t measured = 0;
            int valid = MeasureExpansion(bytes.data(), (uint32_t)bytes.size(), out.size(), &measured) &&
                        measured == out.size();
            // Noted before the refusal below, so a disagreement is reported even when the stream
            // does not expand.
            r.MeasureDisagrees = r.MeasureDisagrees || valid != expanded;
            if (!expanded)
                return r;
            bytes.swap(out);
        }
        r.Contents.push_back(bytes);
        // Steps over the fill too: 5 stored bytes at offset 16 put the next entry at 32.
        dataOffset = NextDataOffset(dataOffset, EntryStoredSize(e));
    }
    r.Verdict = found == DigestsPresent ? ReadSound : ReadWithoutDigests;
    return r;
}
