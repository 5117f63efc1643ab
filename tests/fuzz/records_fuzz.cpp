// Archive images built from fuzzed parts, so that compressed and scrambled
// directories are reached with any records in them. The first byte: bits 0
// and 1 the directory's form (Flags), bit 2 the kind of input.
//  - Raw records: the second byte gives up to 12 directory records of 280
//    bytes each, taken as they come (any names, sizes and marks); the rest is
//    the data area. Bit 3 also sets the digest flag on the header.
//  - Writer entries: runs of a length byte, that many content bytes and an
//    option byte; the writer builds the archive with digests and the reader
//    must read every entry back exactly; then one bit, chosen by the last
//    four bytes, is changed, and the reader must refuse the archive or still
//    read every entry exactly.
#include <stdint.h>

#include <string.h>

#include <string>

#include "archive/format/archive_writer.h"
#include "archive/codec/compress.h"
#include "archive/format/format.h"
#include "archive/format/scramble.h"
#include "fuzz/fuzz_check.h"
#include "support/archive_reading.h"

namespace {

void RawRecords(uint32_t flags, const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    size_t count = data[0] % 13;
    data++;
    size--;
    Bytes records(count * ArchiveEntrySize, 0);
    size_t taken = size < records.size() ? size : records.size();
    if (taken)
        memcpy(records.data(), data, taken);
    Bytes area(data + taken, data + size);

    Bytes directory = records;
    if (flags & ArchiveFlagCompressed)
        directory = CompressBlock(records.data(), records.size());
    if (flags & ArchiveFlagScrambled)
        ScrambleBlock(directory.data(), (uint32_t)directory.size());
    Bytes image(ArchiveHeaderSize);
    memcpy(image.data(), ArchiveMagic, 4);
    WriteLE32(&image[4], flags);
    WriteLE32(&image[8], (uint32_t)(ArchiveHeaderSize + area.size()));
    WriteLE32(&image[12], (uint32_t)count);
    image.insert(image.end(), area.begin(), area.end());
    image.insert(image.end(), directory.begin(), directory.end());
    ArchiveReading r = ReadArchiveImage(image);
    FUZZ_CHECK(!r.MeasureDisagrees);
}

void WriterEntries(uint32_t flags, const uint8_t* data, size_t size)
{
    std::vector<WriterEntry> entries;
    WriterOptions o;
    // The layout is what is fuzzed here, not the encoder: the fast level
    // keeps the executions many.
    o.Level = CompressFast;
    o.CompressDirectory = (flags & ArchiveFlagCompressed) != 0;
    o.ScrambleDirectory = (flags & ArchiveFlagScrambled) != 0;
    size_t at = 0;
    while (at < size && entries.size() < 16) {
        size_t length = data[at++];
        if (length > size - at)
            length = size - at;
        WriterEntry e;
        e.Name = "entry" + std::to_string(entries.size());
        e.Contents.assign(data + at, data + at + length);
        at += length;
        if (at < size) {
            o.CompressEntries = (data[at] & 1) != 0;
            o.ScrambleEntries = (data[at] & 2) != 0;
            e.Timestamp = data[at];
            at++;
        }
        entries.push_back(e);
    }
    const Bytes image = BuildArchive(entries, o);
    ArchiveReading r = ReadArchiveImage(image);
    FUZZ_CHECK(r.Verdict == ReadSound);
    FUZZ_CHECK(r.Contents.size() == entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        FUZZ_CHECK(r.Contents[i] == entries[i].Contents);

    if (size < 4)
        return;
    uint32_t choice = ReadLE32(data + size - 4);
    Bytes changed = image;
    changed[(choice >> 3) % changed.size()] ^= (unsigned char)(1 << (choice & 7));
    ArchiveReading c = ReadArchiveImage(changed);
    FUZZ_CHECK(!c.MeasureDisagrees);
    FUZZ_CHECK(c.Verdict == ReadRefused || c.Verdict == ReadSound);
    if (c.Verdict == ReadSound)
        FUZZ_CHECK(c.Contents == r.Contents);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t flags = data[0] & (ArchiveFlagCompressed | ArchiveFlagScrambled);
    if (data[0] & 4) {
        WriterEntries(flags, data + 1, size - 1);
    } else {
        if (data[0] & 8)
            flags |= 4;
        RawRecords(flags, data + 1, size - 1);
    }
    return 0;
}
