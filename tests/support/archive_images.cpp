// Archive images made in memory for the tests.
#include "support/archive_images.h"

#include <string.h>

#include "archive/codec/compress.h"
#include "archive/delta/delta_writer.h"
#include "archive/format/sha256.h"
#include "archive/format/scramble.h"

// Builds archive images and their contents in memory. BuildParts turns fixture entries into a data
// area and matching records, and AssembleImage encodes the directory and joins header, data and
// directory; BuildImage runs one after the other. Nothing is validated on the way, so a test can
// alter the parts between the two steps. WideDirectoryImage goes its own way, with a directory but
// no data area.
ArchiveEntry MakeRecord(const std::string& name, unsigned char compression, unsigned char scrambleMark,
                        uint64_t timestamp, uint32_t expandedSize, uint32_t storedSize)
{
    ArchiveEntry e;
    memset(&e, 0, sizeof e);
    // A shorter name is padded with zeros by the memset above; one that fills the field or exceeds
    // it is cut there and has no NUL.
    memcpy(e.Name, name.data(), name.size() < sizeof e.Name ? name.size() : sizeof e.Name);
    e.Compression = compression;
    e.ScrambleMark = scrambleMark;
    WriteLE64(e.Timestamp, timestamp);
    WriteLE32(e.ExpandedSize, expandedSize);
    WriteLE32(e.StoredSize, storedSize);
    return e;
}

// Records hold no offsets: an entry's place follows from the stored sizes before it, so records
// and data must keep the same order.
ArchiveParts BuildParts(const std::vector<FixtureEntry>& entries)
{
    ArchiveParts parts;
    for (const FixtureEntry& f : entries) {
        // Compression comes first and scrambling works on its result, so a reader has to undo them
        // in the opposite order.
        Bytes stored = f.Compress ? CompressBlock(f.Contents.data(), f.Contents.size()) : f.Contents;
        if (f.Scramble)
            ScrambleBlock(stored.data(), (uint32_t)stored.size());
        parts.Records.push_back(MakeRecord(f.Name, f.Compress ? EntryCompressedBit : 0,
                                           f.Scramble ? EntryScrambledMark : 0, f.Timestamp,
                                           (uint32_t)f.Contents.size(), (uint32_t)stored.size()));
        // StoredSize leaves out the fill: 5 stored bytes are recorded as 5 but take up 16, with 11
        // bytes of fill.
        parts.Data.insert(parts.Data.end(), stored.begin(), stored.end());
        // Fill that is not zero, so that a reader that used it would show.
        while (parts.Data.size() % ArchiveDataAlignment)
            parts.Data.push_back(0xEE);
    }
    return parts;
}

Bytes WideDirectoryImage(uint32_t count)
{
    std::vector<ArchiveEntry> records(count, MakeRecord("EMPTY.DAT", 0, 0, FixtureTime, 0, 0));
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(records.data());
    Bytes stream = CompressBlock(raw, records.size() * sizeof(ArchiveEntry), CompressFast);
    Bytes image(ArchiveHeaderSize);
    memcpy(image.data(), ArchiveMagic, 4);
    WriteLE32(&image[FlagsField], ArchiveFlagCompressed);
    // With no data area the directory starts right behind the header.
    WriteLE32(&image[DirectoryOffsetField], ArchiveHeaderSize);
    WriteLE32(&image[EntryCountField], count);
    image.insert(image.end(), stream.begin(), stream.end());
    return image;
}

Bytes AssembleImage(const ArchiveParts& parts, uint32_t flags)
{
    const unsigned char* records = reinterpret_cast<const unsigned char*>(parts.Records.data());
    Bytes directory(records, records + parts.Records.size() * sizeof(ArchiveEntry));
    // Only these two flags change the directory's bytes; other bits just go into the header as
    // given.
    if (flags & ArchiveFlagCompressed)
        directory = CompressBlock(directory.data(), directory.size());
    if (flags & ArchiveFlagScrambled)
        ScrambleBlock(directory.data(), (uint32_t)directory.size());

    // One entry of 5 stored bytes makes a data area of 16, which puts the directory at 16 + 16 =
    // 32.
    const size_t directoryOffset = ArchiveHeaderSize + parts.Data.size();
    Bytes image(directoryOffset + directory.size());
    memcpy(image.data(), ArchiveMagic, 4);
    WriteLE32(&image[FlagsField], flags);
    WriteLE32(&image[DirectoryOffsetField], (uint32_t)directoryOffset);
    WriteLE32(&image[EntryCountField], (uint32_t)parts.Records.size());
    // With an empty part, the index could lie one past the image's end and the source pointer
    // could be null, so the copy is skipped.
    if (!parts.Data.empty())
        memcpy(&image[ArchiveHeaderSize], parts.Data.data(), parts.Data.size());
    if (!directory.empty())
        memcpy(&image[directoryOffset], directory.data(), directory.size());
    return image;
}

Bytes BuildImage(const std::vector<FixtureEntry>& entries, uint32_t flags)
{
    return AssembleImage(BuildParts(entries), flags);
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes NoiseBytes(size_t size, uint32_t seed)
{
    Bytes out(size);
    // Seed 0 starts at 1. Without the addition it would start at 0, a state that the shifts and
    // XORs never leave.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (unsigned char)(x >> 24);
    }
    return out;
}

Bytes DeltaOf(const Bytes& old, const Bytes& now, bool spoilNewDigest)
{
    DeltaInput in = {};
    in.Old = old.data();
    in.OldSize = old.size();
    in.New = now.data();
    in.NewSize = now.size();
    Sha256Of(old.data(), old.size(), in.OldDigest);
    Sha256Of(now.data(), now.size(), in.NewDigest);
    // The digest is spoiled after it is computed, so the delta still describes the true new bytes
    // and only the comparison with the digest can fail.
    if (spoilNewDigest)
        in.NewDigest[0] ^= 1;
    Bytes delta;
    MakeDelta(in, UINT64_MAX, CompressDefault, &delta);
    return delta;
}
