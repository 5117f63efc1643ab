// The archive writer: every option reads back through the layout checks and
// the decoder; its refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <stdexcept>

#include "archive/format/archive_writer.h"
#include "archive/format/digest_block.h"
#include "archive/codec/expand.h"
#include "archive/format/layout.h"
#include "archive/format/scramble.h"
#include "support/archive_images.h"

namespace {

// Four entries that between them cover text that repeats, noise, and no contents at all.
// ExpectReadsBack compares against a second call, so two calls have to give the same bytes.
std::vector<WriterEntry> Inputs()
{
    std::vector<WriterEntry> e(4);
    e[0].Name = "UPDATE.INI";
    e[0].Timestamp = FixtureTime;
    e[0].Contents = TextBytes("[SETUP]\r\nGameTitle=Game\r\n[UPDATE]\r\nUpdateFile00=a.dat\r\n");
    e[1].Name = "text.txt";
    e[1].Timestamp = FixtureTime + 1;
    // 300 lines of 6 bytes make 1800 bytes that repeat every 60. Stored as they are, they end 8
    // bytes past a multiple of 16, so fill bytes must follow before the next entry.
    for (int i = 0; i < 300; i++)
        e[1].Contents.insert(e[1].Contents.end(), { 'l', 'i', 'n', 'e', (unsigned char)('0' + i % 10), '\n' });
    e[2].Name = "noise.bin";
    // All 64 bits set: a timestamp narrowed or treated as signed anywhere on the way would not
    // compare equal.
    e[2].Timestamp = 0xFFFFFFFFFFFFFFFFull;
    e[2].Contents = NoiseBytes(999, 4);
    // The byte 0x5C, an ASCII backslash, occurs twice in this name and has to come back unchanged.
    e[3].Name = "\x83\x5C\x83\x74\x83\x67\x95\x5C.txt";
    e[3].Contents = Bytes();
    return e;
}

// Reads an image the way the updater does, entry by entry.
void ExpectReadsBack(const Bytes& image, const std::vector<WriterEntry>& inputs, const WriterOptions& o,
                     const std::string& label)
{
    // An ASSERT that fails returns from this function only, so the caller still goes on to its
    // next case.
    const ArchiveHeader* h = reinterpret_cast<const ArchiveHeader*>(image.data());
    ASSERT_TRUE(HasArchiveMagic(h)) << label;
    uint32_t flags = HeaderFlags(h);
    // Compared as a whole, so an unexpected extra flag fails too. The two entry options do not
    // show here; they are checked on each record below.
    EXPECT_EQ((o.CompressDirectory ? (uint32_t)ArchiveFlagCompressed : 0u) |
                  (o.ScrambleDirectory ? (uint32_t)ArchiveFlagScrambled : 0u) |
                  (o.WriteDigests ? (uint32_t)ArchiveFlagDigests : 0u),
              flags)
        << label;
    uint32_t count = HeaderEntryCount(h), offset = HeaderDirectoryOffset(h);
    ASSERT_EQ(inputs.size(), count) << label;
    uint32_t length;
    // A plain directory's length follows from the entry count, a compressed one's only from where
    // it starts and where the image ends.
    if (o.CompressDirectory) {
        ASSERT_EQ(1, CompressedDirectoryLength(offset, (uint32_t)image.size(), &length)) << label;
    } else {
        ASSERT_EQ(1, PlainDirectoryFits(offset, count, (uint32_t)image.size())) << label;
        length = count * ArchiveEntrySize;
        EXPECT_EQ(image.size(), offset + length) << label << ": the directory is the last thing";
    }
    // The length checks above must come first, or this copy could run past the image.
    Bytes stored(image.begin() + offset, image.begin() + offset + length);
    std::vector<ArchiveEntry> records(count);
    ASSERT_EQ(1, DecodeDirectory(flags, count, stored.data(), length, records.data())) << label;

    // An entry's position is not read from its record but added up from the stored sizes before
    // it, so one wrong size puts every later entry in the wrong place.
    uint64_t dataOffset = ArchiveHeaderSize;
    for (uint32_t i = 0; i < count; i++) {
        const ArchiveEntry* e = &records[i];
        const WriterEntry& in = inputs[i];
        std::string what = label + ", " + in.Name;
        EXPECT_STREQ(in.Name.c_str(), e->Name) << what;
        EXPECT_EQ(in.Timestamp, EntryTimestamp(e)) << what;
        EXPECT_EQ(in.Contents.size(), EntryExpandedSize(e)) << what;
        EXPECT_EQ(o.ScrambleEntries, IsEntryScrambled(e)) << what;
        // Checked in one direction only: with compression on, an entry that would not shrink may
        // still be stored.
        if (!o.CompressEntries) {
            EXPECT_FALSE(IsEntryCompressed(e)) << what;
        }
        ASSERT_EQ(1, EntryFitsImage(e, dataOffset, (uint32_t)image.size())) << what;
        EXPECT_EQ(0u, dataOffset % 16) << what;
        // A copy, because unscrambling works in place and the image is still needed for the fill
        // bytes. Unscrambling comes before expanding, since the decoder needs the compressed bytes
        // themselves.
        Bytes bytes(image.begin() + dataOffset, image.begin() + dataOffset + EntryStoredSize(e));
        if (IsEntryScrambled(e))
            ScrambleBlock(bytes.data(), (uint32_t)bytes.size());
        if (IsEntryCompressed(e)) {
            EXPECT_LT(EntryStoredSize(e), EntryExpandedSize(e)) << what << ": compressed only when smaller";
            Bytes out(EntryExpandedSize(e));
            ASSERT_EQ(1, ExpandBlock(out.data(), (uint32_t)out.size(), bytes.data(), (uint32_t)bytes.size())) << what;
            bytes = out;
        }
        EXPECT_EQ(in.Contents, bytes) << what;
        // Fill bytes are zero.
        uint64_t next = NextDataOffset(dataOffset, EntryStoredSize(e));
        for (uint64_t k = dataOffset + EntryStoredSize(e); k < next; k++)
            ASSERT_EQ(0, image[k]) << what;
        dataOffset = next;
    }
    // The directory follows the data area, or the digest block behind it,
    // which a reader that follows the layout alone never reads.
    uint32_t gap = 0;
    // Without digests the gap stays 0 and the directory must start exactly where the last entry's
    // fill ends.
    if (o.WriteDigests) {
        ASSERT_EQ(1, DigestBlockLength(count, &gap));
    }
    EXPECT_EQ(offset, dataOffset + gap) << label << ": the directory follows the data area";
}

TEST(BuildArchive, EveryOptionReadsBack)
{
    // Each row sets all five options, in the order of the fields, so no case depends on the
    // defaults of WriterOptions.
    struct Case {
        const char* label;
        bool compress, scramble, compressDirectory, scrambleDirectory, digests;
    } cases[] = {
        { "defaults", true, false, true, false, true },
        { "stored", false, false, true, false, true },
        { "scrambled entries", true, true, true, false, true },
        { "plain directory", true, false, false, false, true },
        { "scrambled directory", true, false, true, true, true },
        { "plain scrambled directory", false, true, false, true, true },
        { "everything scrambled", true, true, true, true, true },
        { "defaults without digests", true, false, true, false, false },
        { "plain directory without digests", true, false, false, false, false },
        { "everything scrambled without digests", true, true, true, true, false },
    };
    for (const Case& c : cases) {
        WriterOptions o;
        o.CompressEntries = c.compress;
        o.ScrambleEntries = c.scramble;
        o.CompressDirectory = c.compressDirectory;
        o.ScrambleDirectory = c.scrambleDirectory;
        o.WriteDigests = c.digests;
        ExpectReadsBack(BuildArchive(Inputs(), o), Inputs(), o, c.label);
    }
}

TEST(BuildArchive, DefaultsCompressOnlyWhatGetsSmaller)
{
    Bytes image = BuildArchive(Inputs(), WriterOptions());
    const ArchiveHeader* h = reinterpret_cast<const ArchiveHeader*>(image.data());
    uint32_t offset = HeaderDirectoryOffset(h);
    // Takes everything from the directory's offset to the end of the image as the directory.
    Bytes stored(image.begin() + offset, image.end());
    std::vector<ArchiveEntry> records(4);
    ASSERT_EQ(1, DecodeDirectory(HeaderFlags(h), 4, stored.data(), (uint32_t)stored.size(), records.data()));
    EXPECT_TRUE(IsEntryCompressed(&records[1])) << "text";
    EXPECT_FALSE(IsEntryCompressed(&records[2])) << "noise is stored";
    // Nothing can be smaller than zero bytes, so an empty entry is never compressed.
    EXPECT_FALSE(IsEntryCompressed(&records[3])) << "empty is stored";
    EXPECT_FALSE(IsEntryScrambled(&records[0]));
}

TEST(BuildArchive, EmptyArchive)
{
    WriterOptions plain;
    plain.CompressDirectory = false;
    plain.WriteDigests = false;
    Bytes image = BuildArchive({}, plain);
    // The whole image is the 16-byte header: the 16 at byte 8 is the directory's offset, just
    // behind the header, where a plain directory of no entries takes no bytes.
    EXPECT_EQ(Bytes({ 'Q', 'Z', '2', 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0 }), image);
    ExpectReadsBack(BuildArchive({}, WriterOptions()), {}, WriterOptions(), "compressed empty directory");
    // CompressDirectory is still false from above, so here only the digest block can lie between
    // the header and the directory.
    plain.WriteDigests = true;
    ExpectReadsBack(BuildArchive({}, plain), {}, plain, "plain empty directory with digests");
}

TEST(BuildArchive, RefusesNamesThatDoNotFit)
{
    // The NUL case passes its length of 3; built from the literal alone, the string would end at
    // the NUL and be the valid name "a".
    struct Case {
        const char* label;
        std::string name;
    } cases[] = {
        { "empty", "" },
        { "260 bytes", std::string(260, 'n') },
        { "a NUL inside", std::string("a\0b", 3) },
    };
    for (const Case& c : cases) {
        std::vector<WriterEntry> e(1);
        e[0].Name = c.name;
        EXPECT_THROW(BuildArchive(e, WriterOptions()), std::invalid_argument) << c.label;
    }
    // The other side of the limit: 259 bytes is accepted and reads back whole, one more is refused
    // above.
    std::vector<WriterEntry> longest(1);
    longest[0].Name = std::string(259, 'n');
    ExpectReadsBack(BuildArchive(longest, WriterOptions()), longest, WriterOptions(), "259 bytes");
}

} // namespace
