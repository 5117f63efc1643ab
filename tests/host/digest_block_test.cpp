// The digest block that the writer puts between the data area and the
// directory: found and checked in every directory form, absent from archives
// written without it, refused when damaged, and no changed bit anywhere in
// an archive goes unnoticed unless it changes nothing that is read.
#include <gtest/gtest.h>

#include <string.h>

#include "archive/format/archive_writer.h"
#include "archive/format/digest_block.h"
#include "archive/format/layout.h"
#include "support/archive_images.h"
#include "support/archive_reading.h"

namespace {

std::vector<WriterEntry> Inputs()
{
    std::vector<WriterEntry> e(3);
    e[0].Name = "UPDATE.INI";
    e[0].Contents = TextBytes("[SETUP]\r\nGameTitle=Game\r\n");
    e[1].Name = "text.txt";
    for (int i = 0; i < 40; i++)
        e[1].Contents.insert(e[1].Contents.end(), { 'l', 'i', 'n', 'e', '\n' });
    e[2].Name = "noise.bin";
    e[2].Contents = NoiseBytes(37, 2);
    return e;
}

WriterOptions Options(uint32_t flags, bool scrambleEntries)
{
    WriterOptions o;
    o.CompressDirectory = (flags & ArchiveFlagCompressed) != 0;
    o.ScrambleDirectory = (flags & ArchiveFlagScrambled) != 0;
    o.ScrambleEntries = scrambleEntries;
    return o;
}


// What a reader that checks digests makes of an image.
enum Verdict { Sound = ReadSound, NoDigests = ReadWithoutDigests, Refused = ReadRefused };

struct Reading {
    Verdict verdict;
    std::vector<Bytes> contents;
};

Reading Read(const Bytes& image)
{
    ArchiveReading r = ReadArchiveImage(image);
    EXPECT_FALSE(r.MeasureDisagrees);
    return { (Verdict)r.Verdict, r.Contents };
}

std::vector<Bytes> Contents(const std::vector<WriterEntry>& entries)
{
    std::vector<Bytes> c;
    for (const WriterEntry& e : entries)
        c.push_back(e.Contents);
    return c;
}

TEST(DigestBlock, WrittenAndFoundInEveryForm)
{
    for (const DirectoryForm& f : DirectoryForms) {
        const uint32_t form = f.Flags;
        for (size_t count : { (size_t)0, (size_t)3 }) {
            std::vector<WriterEntry> inputs = Inputs();
            inputs.resize(count);
            Bytes image = BuildArchive(inputs, Options(form, true));
            Reading r = Read(image);
            EXPECT_EQ(Sound, r.verdict) << form << ", " << count;
            EXPECT_EQ(Contents(inputs), r.contents) << form;
            // The block's own fields.
            const ArchiveHeader* h = reinterpret_cast<const ArchiveHeader*>(image.data());
            uint32_t length;
            ASSERT_EQ(1, DigestBlockLength((uint32_t)count, &length));
            EXPECT_EQ(16u + 32u * ((uint32_t)count + 2), length);
            const unsigned char* block = &image[HeaderDirectoryOffset(h) - length];
            EXPECT_EQ(0, memcmp(block, "QZ2D", 4));
            EXPECT_EQ(1u, ReadLE32(block + 4));
            EXPECT_EQ(count, ReadLE32(block + 8));
            EXPECT_EQ(length, ReadLE32(block + 12));
            EXPECT_EQ((uint32_t)ArchiveFlagDigests, HeaderFlags(h) & ArchiveFlagDigests);
        }
    }
}

// Archives written before the digests, or without them, read without a digest check.
TEST(DigestBlock, AbsentWithoutEitherSign)
{
    for (const DirectoryForm& f : DirectoryForms) {
        const uint32_t form = f.Flags;
        WriterOptions o = Options(form, false);
        o.WriteDigests = false;
        Reading r = Read(BuildArchive(Inputs(), o));
        EXPECT_EQ(NoDigests, r.verdict) << form;
        EXPECT_EQ(Contents(Inputs()), r.contents) << form;
    }
    // A plain directory right behind the data area whose first name begins
    // with the block's magic is a directory, not a block.
    std::vector<WriterEntry> named = Inputs();
    named[0].Name = "QZ2D.txt";
    WriterOptions o = Options(0, false);
    o.WriteDigests = false;
    EXPECT_EQ(NoDigests, Read(BuildArchive(named, o)).verdict);
}

// Archives of other writers: every bit of Flags that the format does not
// examine set, no digest block, and whatever padding the writer left between
// the data and the directory (none, zeros, bytes of its own, a directory
// offset that is not a multiple of 16). They read as archives without
// digests, in every directory form.
TEST(DigestBlock, OtherWritersFlagsAndPaddingReadWithoutDigests)
{
    std::vector<FixtureEntry> entries(3);
    entries[0].Name = "UPDATE.INI";
    entries[0].Contents = TextBytes("[SETUP]\r\nGameTitle=Game\r\n");
    entries[1].Name = "text.txt";
    entries[1].Contents = TextBytes(std::string(300, 'x'));
    entries[1].Compress = true;
    entries[2].Name = "noise.bin";
    entries[2].Contents = NoiseBytes(37, 2);
    entries[2].Scramble = true;
    const struct {
        const char* label;
        Bytes padding;
    } paddings[] = {
        { "no padding", {} },
        { "16 zeros", Bytes(16, 0) },
        { "4 KiB of zeros", Bytes(4096, 0) },
        { "176 zeros, a block's length", Bytes(176, 0) },
        { "37 bytes of its own", NoiseBytes(37, 9) },
        { "1000 bytes of 0xFF", Bytes(1000, 0xFF) },
    };
    for (const DirectoryForm& f : DirectoryForms) {
        const uint32_t form = f.Flags;
        for (const auto& p : paddings) {
            ArchiveParts parts = BuildParts(entries);
            parts.Data.insert(parts.Data.end(), p.padding.begin(), p.padding.end());
            Reading r = Read(AssembleImage(parts, form | UnexaminedFlags));
            EXPECT_EQ(NoDigests, r.verdict) << form << ", " << p.label;
            std::vector<Bytes> expected;
            for (const FixtureEntry& e : entries)
                expected.push_back(e.Contents);
            EXPECT_EQ(expected, r.contents) << form << ", " << p.label;
        }
    }
}

// A block of ours is recognised by its head, not by Flags bit 2: with its
// magic damaged or wiped, with the flag cleared or with every unexamined bit
// set, a damaged block is refused, in both directory forms.
TEST(DigestBlock, DamagedBlocksAreRefused)
{
    struct Case {
        const char* label;
        void (*craft)(Bytes& image, size_t block, uint32_t length);
    } cases[] = {
        { "magic without the flag", [](Bytes& image, size_t, uint32_t) { image[FlagsField] &= ~ArchiveFlagDigests; } },
        { "one bit of the magic", [](Bytes& image, size_t b, uint32_t) { image[b + 1] ^= 0x10; } },
        { "magic wiped", [](Bytes& image, size_t b, uint32_t) { memset(&image[b], 0, 4); } },
        { "magic wiped, every unexamined flag set",
          [](Bytes& image, size_t b, uint32_t) {
              memset(&image[b], 'X', 4);
              WriteLE32(&image[FlagsField], ReadLE32(&image[FlagsField]) | UnexaminedFlags);
          } },
        { "magic wiped, the flag cleared",
          [](Bytes& image, size_t b, uint32_t) {
              memset(&image[b], 0xFF, 4);
              image[FlagsField] &= ~ArchiveFlagDigests;
          } },
        { "algorithm 2", [](Bytes& image, size_t b, uint32_t) { image[b + 4] = 2; } },
        { "count one less", [](Bytes& image, size_t b, uint32_t) { image[b + 8]--; } },
        { "length one more", [](Bytes& image, size_t b, uint32_t) { image[b + 12]++; } },
        { "directory inside the block", [](Bytes& image, size_t, uint32_t) { image[DirectoryOffsetField] -= 16; } },
        { "its own digest", [](Bytes& image, size_t b, uint32_t length) { image[b + length - 1] ^= 1; } },
    };
    for (uint32_t form : { 0u, (uint32_t)ArchiveFlagCompressed }) {
        for (const Case& c : cases) {
            Bytes image = BuildArchive(Inputs(), Options(form, false));
            uint32_t length;
            DigestBlockLength(3, &length);
            size_t block = ReadLE32(&image[DirectoryOffsetField]) - length;
            c.craft(image, block, length);
            EXPECT_EQ(Refused, Read(image).verdict) << form << ", " << c.label;
        }
    }
}

// Every single changed bit of an archive with digests is refused, unless it
// lies in fill bytes that no reader reads: then every entry still reads as
// written.
TEST(DigestBlock, NoChangedBitGoesUnnoticed)
{
    for (const DirectoryForm& f : DirectoryForms) {
        const uint32_t form = f.Flags;
        for (bool scramble : { false, true }) {
            const Bytes image = BuildArchive(Inputs(), Options(form, scramble));
            const std::vector<Bytes> expected = Contents(Inputs());
            size_t unnoticed = 0;
            for (size_t at = 0; at < image.size(); at++) {
                for (int bit = 0; bit < 8; bit++) {
                    Bytes changed = image;
                    changed[at] ^= (unsigned char)(1 << bit);
                    Reading r = Read(changed);
                    if (r.verdict == Refused)
                        continue;
                    unnoticed++;
                    ASSERT_EQ(Sound, r.verdict) << form << ": byte " << at << " bit " << bit;
                    ASSERT_EQ(expected, r.contents) << form << ": byte " << at << " bit " << bit;
                }
            }
            // Only the fill behind the three entries' stored bytes.
            EXPECT_LT(unnoticed, 3u * 15 * 8) << form;
        }
    }
}

} // namespace
