// The layout checks that every reader of an archive asks first, and the
// directory decoding shared by the updater and qz2: native, on crafted images.
#include <gtest/gtest.h>

#include <string.h>

#include "archive/codec/compress.h"
#include "archive/codec/expand.h"
#include "archive/format/layout.h"
#include "support/archive_images.h"

namespace {

// Checks the arithmetic on sizes and offsets with values just inside and just outside each limit,
// then decodes whole directories built by the archive fixtures. The layout tests pass bare
// numbers, with no image behind them. The decoding tests build records, assemble an image in one
// of the directory's forms, cut the stored directory out of it and compare what DecodeDirectory
// gives with the records they began with. Crafted directories must be refused without a write
// behind the room given.
TEST(Layout, DirectoryBlockSizeRefusesCountsBeyondTheCeiling)
{
    // The size is 16 + 280 × count: 296 for one entry and 18350096 for 65536. At 15339168 it would
    // be 4294967056, still below 2^32, while one more entry makes 280 × count alone 4294967320,
    // which wraps to 24 in 32 bits. Both are refused by the ceiling long before that.
    struct Case {
        uint32_t count;
        bool fits;
        uint32_t size;
    } cases[] = {
        { 0, true, 16 },
        { 1, true, 296 },
        { 2, true, 576 },
        { 65536, true, 18350096u },          // the ceiling itself
        { 65537, false, 0 },
        { 15339168, false, 0 },              // would still fit in 32 bits
        { 15339169, false, 0 },
        { 0x80000000u, false, 0 },
        { 0xFFFFFFFFu, false, 0 },
    };
    static_assert(ArchiveEntryLimit == 65536, "the README and the messages name this number");
    for (const Case& c : cases) {
        uint32_t size = 0;
        EXPECT_EQ(c.fits ? 1 : 0, DirectoryBlockSize(c.count, &size)) << c.count;
        if (c.fits) {
            EXPECT_EQ(c.size, size) << c.count;
        }
    }
}

// A compressed directory whose stream really holds its records: at the
// ceiling it decodes, one record beyond it is refused before any room is
// taken for the records.
TEST(DecodeDirectory, EntryCeiling)
{
    struct Case {
        uint32_t count;
        int decodes;
    } cases[] = { { ArchiveEntryLimit, 1 }, { ArchiveEntryLimit + 1, 0 } };
    for (const Case& c : cases) {
        Bytes image = WideDirectoryImage(c.count);
        // Everything behind the header is the directory's stream here, since these images are read
        // as having no entry data in front of it.
        Bytes stream(image.begin() + ArchiveHeaderSize, image.end());
        std::vector<ArchiveEntry> records(c.count);
        EXPECT_EQ(c.decodes, DecodeDirectory(ArchiveFlagCompressed, c.count, stream.data(), (uint32_t)stream.size(),
                                             records.data()))
            << c.count;
    }
}

TEST(Layout, DirectoriesWithinTheImage)
{
    // The last rows differ by a single byte: 15339168 records take 4294967040 bytes, and an image
    // of 4294967295 bytes has 4294967278 left behind offset 17 but 4294967039 behind offset 256.
    // In the row at 0xFFFFFFF0, a 32-bit sum of offset and 280 would wrap to 264 and seem to fit.
    // The entry ceiling plays no part in this check, so these large counts pass.
    struct Plain {
        uint32_t offset, count, imageSize;
        bool fits;
    } plain[] = {
        { 16, 0, 16, true },
        { 16, 1, 296, true },
        { 16, 1, 295, false },
        { 297, 0, 296, false },                 // the offset itself lies behind the image
        { 0xFFFFFFF0u, 1, 0xFFFFFFFFu, false },  // no wrap past 4 GiB
        { 16, 15339168, 0xFFFFFFFFu, true },
        { 17, 15339168, 0xFFFFFFFFu, true },
        { 256, 15339168, 0xFFFFFFFFu, false },
    };
    for (const Plain& c : plain)
        EXPECT_EQ(c.fits ? 1 : 0, PlainDirectoryFits(c.offset, c.count, c.imageSize)) << c.offset << " " << c.count;

    // The length is what remains of the image behind the offset, and at least one byte must
    // remain: 21 - 16 gives 5, while 16 - 16 is refused. An offset behind the end must be refused
    // before the subtraction could wrap.
    struct Compressed {
        uint32_t offset, imageSize;
        bool fits;
        uint32_t length;
    } compressed[] = {
        { 16, 21, true, 5 },
        { 16, 17, true, 1 },
        { 16, 16, false, 0 },
        { 100, 16, false, 0 },
    };
    for (const Compressed& c : compressed) {
        uint32_t length = 0;
        EXPECT_EQ(c.fits ? 1 : 0, CompressedDirectoryLength(c.offset, c.imageSize, &length)) << c.offset;
        if (c.fits) {
            EXPECT_EQ(c.length, length);
        }
    }
}

// The running offset: raised to multiples of 16, never wrapping.
TEST(Layout, NextDataOffset)
{
    // The sum is formed in 64 bits and then rounded up: 16 + 17 = 33 becomes 48, while 16 + 16 =
    // 32 stays. In the last row the sum 0x1FFFFFFE1 becomes 0x1FFFFFFF0.
    struct Case {
        uint64_t offset;
        uint32_t stored;
        uint64_t next;
    } cases[] = {
        { 16, 0, 16 }, { 16, 1, 32 }, { 16, 16, 32 }, { 16, 17, 48 }, { 32, 31, 64 },
        { 16, 0xFFFFFFFFu, 16 + 0x100000000ull },
        { 0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFF0ull + 0x100000000ull },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.next, NextDataOffset(c.offset, c.stored)) << c.offset << " + " << c.stored;
}

TEST(Layout, EntryFitsImage)
{
    // A plain entry needs equal sizes and an end within the image: 16 + 10 = 26 fits 26 but not
    // 25. An empty one may begin exactly at the end, not behind it. The offset 0x100000010 cut to
    // 32 bits would be 16 and seem to fit, so it must be compared in full. For a compressed entry
    // of 10 stored bytes, 910 expanded bytes are the limit.
    struct Case {
        const char* label;
        unsigned char compression;
        uint32_t expanded, stored;
        uint64_t offset;
        uint32_t imageSize;
        bool fits;
    } cases[] = {
        { "plain, ends at the image's end", 0, 10, 10, 16, 26, true },
        { "plain, one byte past", 0, 10, 10, 16, 25, false },
        { "plain, empty at the end", 0, 0, 0, 26, 26, true },
        { "plain, offset past the end", 0, 0, 0, 27, 26, false },
        { "plain, sizes differ", 0, 11, 10, 16, 100, false },
        { "plain, other compression bits", 0xFD, 10, 10, 16, 100, true },
        { "compressed, offset beyond 4 GiB", EntryCompressedBit, 10, 5, 0x100000010ull, 0xFFFFFFFFu, false },
        { "compressed, smaller", EntryCompressedBit, 5, 10, 16, 100, true },
        { "compressed, 91 times its stream", EntryCompressedBit, 910, 10, 16, 100, true },
        { "compressed, more than 91 times", EntryCompressedBit, 911, 10, 16, 100, false },
        { "compressed, empty stream", EntryCompressedBit, 0, 0, 16, 100, true },
    };
    for (const Case& c : cases) {
        ArchiveEntry e = MakeRecord("x", c.compression, 0, 0, c.expanded, c.stored);
        EXPECT_EQ(c.fits ? 1 : 0, EntryFitsImage(&e, c.offset, c.imageSize)) << c.label;
    }
}

// No stream of the format expands beyond 91 times its length, so the bound
// never refuses a valid one: the densest streams that the compressor makes
// stay well inside it.
TEST(Layout, ExpansionBoundHoldsForTheDensestStreams)
{
    for (size_t size : { (size_t)282 * 4, (size_t)1 << 20, (size_t)8 << 20 }) {
        Bytes zeros(size, 0);
        Bytes stream = CompressBlock(zeros.data(), zeros.size());
        EXPECT_EQ(1, ExpansionPossible((uint32_t)stream.size(), size)) << size << " from " << stream.size();
    }
    // The bound itself: 91 bytes for each byte of stream.
    EXPECT_EQ(0, ExpansionPossible(5, 456));
    // 5 × 91 = 455 is the largest size allowed for five bytes of stream; the line above asks for
    // one more.
    EXPECT_EQ(1, ExpansionPossible(5, 455));
}


// One entry stored as it is, one compressed and one scrambled, so that the records carry different
// compression values and sizes. Tests that craft damage pick records by index, so the order
// matters.
std::vector<FixtureEntry> SomeEntries()
{
    std::vector<FixtureEntry> e(3);
    e[0].Name = "UPDATE.INI";
    e[0].Contents = TextBytes("[SETUP]\r\n");
    e[1].Name = "a.dat";
    e[1].Contents = Bytes(1000, 7);
    e[1].Compress = true;
    // In code page 932 these two bytes are one character, whose second byte has the value of a
    // backslash; code that looks at single bytes would take it for a path separator.
    e[2].Name = "\x95\x5C.txt";
    e[2].Contents = NoiseBytes(50, 1);
    e[2].Scramble = true;
    return e;
}

// The directory's stored bytes as a reader gets them from an image.
Bytes StoredDirectory(const Bytes& image)
{
    // The directory is the last part of an image, so it runs from the offset in the header to the
    // end.
    uint32_t offset = ReadLE32(&image[DirectoryOffsetField]);
    return Bytes(image.begin() + offset, image.end());
}

TEST(DecodeDirectory, EveryFormGivesTheRecords)
{
    for (const DirectoryForm& form : DirectoryForms) {
        for (size_t count : { (size_t)0, (size_t)3 }) {
            std::vector<FixtureEntry> entries = SomeEntries();
            entries.resize(count);
            ArchiveParts parts = BuildParts(entries);
            Bytes image = AssembleImage(parts, form.Flags);
            Bytes stored = StoredDirectory(image);
            // One record more than needed, so that data() points at real room even when the count
            // is 0.
            std::vector<ArchiveEntry> records(count + 1);
            ASSERT_EQ(1, DecodeDirectory(form.Flags, (uint32_t)count, stored.data(), (uint32_t)stored.size(),
                                         records.data()))
                << form.Label << ", " << count;
            // With no records the expected vector is empty and its data() may be null, which
            // memcmp must not be given.
            if (count) {
                EXPECT_EQ(0, memcmp(records.data(), parts.Records.data(), count * ArchiveEntrySize)) << form.Label;
            }
        }
    }
}

TEST(DecodeDirectory, PlainDirectoryDecodesInPlace)
{
    ArchiveParts parts = BuildParts(SomeEntries());
    Bytes stored = StoredDirectory(AssembleImage(parts, ArchiveFlagScrambled));
    // Output and input are the same memory: the scrambling has to be undone without reading a byte
    // that was already overwritten.
    ArchiveEntry* records = reinterpret_cast<ArchiveEntry*>(stored.data());
    ASSERT_EQ(1, DecodeDirectory(ArchiveFlagScrambled, 3, stored.data(), (uint32_t)stored.size(), records));
    EXPECT_EQ(0, memcmp(stored.data(), parts.Records.data(), stored.size()));
}

// Crafted directories: each one refused, and nothing written beyond the
// records' room (the guard bytes behind it stay).
TEST(DecodeDirectory, CraftedDirectoriesAreRefused)
{
    // countChange makes the count asked for differ from the records that were stored; craft
    // changes the stored bytes, or is 0 where the wrong count is the whole damage.
    struct Case {
        const char* label;
        uint32_t flags;
        int countChange;
        void (*craft)(ArchiveParts& parts, Bytes& stored);
    } cases[] = {
        { "plain, one byte short", 0, 0, [](ArchiveParts&, Bytes& s) { s.pop_back(); } },
        { "plain, one byte over", 0, 0, [](ArchiveParts&, Bytes& s) { s.push_back(0); } },
        { "compressed, one record more in the stream", ArchiveFlagCompressed, -1, 0 },
        { "compressed, one record less in the stream", ArchiveFlagCompressed, +1, 0 },
        { "compressed, cut before the end marker", ArchiveFlagCompressed, 0,
          [](ArchiveParts&, Bytes& s) { s.resize(s.size() - 1); } },
        { "compressed and scrambled, one byte appended", ArchiveFlagCompressed | ArchiveFlagScrambled, 0,
          [](ArchiveParts&, Bytes& s) { s.push_back(0); } },
        { "compressed, stream of noise", ArchiveFlagCompressed, 0,
          [](ArchiveParts&, Bytes& s) { s = NoiseBytes(s.size(), 5); } },
        { "compressed, empty stream", ArchiveFlagCompressed, 0, [](ArchiveParts&, Bytes& s) { s.clear(); } },
        { "name without NUL", ArchiveFlagCompressed | ArchiveFlagScrambled, 0,
          [](ArchiveParts& p, Bytes& s) {
              memset(p.Records[2].Name, 'N', ArchiveNameSize);
              // Assembling again after the change gives a stream that is sound in itself, so
              // decoding gets as far as the check on names.
              Bytes image = AssembleImage(p, ArchiveFlagCompressed | ArchiveFlagScrambled);
              s = StoredDirectory(image);
          } },
        { "name without NUL, plain", 0, 0,
          [](ArchiveParts& p, Bytes& s) {
              memset(p.Records[0].Name, 'N', ArchiveNameSize);
              s = StoredDirectory(AssembleImage(p, 0));
          } },
    };
    for (const Case& c : cases) {
        ArchiveParts parts = BuildParts(SomeEntries());
        Bytes stored = StoredDirectory(AssembleImage(parts, c.flags));
        if (c.craft)
            c.craft(parts, stored);
        uint32_t count = (uint32_t)(parts.Records.size() + c.countChange);
        // Room for exactly the count asked for, then 64 guard bytes. With one record less asked
        // for, that is 2 × 280 = 560 bytes of room for a stream holding 840, so an unchecked
        // decoder would run into the guard.
        Bytes room(count * ArchiveEntrySize + 64, 0xA5);
        EXPECT_EQ(0, DecodeDirectory(c.flags, count, stored.data(), (uint32_t)stored.size(),
                                     reinterpret_cast<ArchiveEntry*>(room.data())))
            << c.label;
        for (size_t i = count * ArchiveEntrySize; i < room.size(); i++)
            ASSERT_EQ(0xA5, room[i]) << c.label << ": written at " << i;
    }
}

} // namespace
