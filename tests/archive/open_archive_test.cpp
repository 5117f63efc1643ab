// OpenArchive in memory and file mode: the four directory forms, the edge
// cases of the format, and crafted images that must fail to open.
#include <string.h>

#include "archive/archive_fixture.h"
#include "archive/format/layout.h"

namespace {

// One entry with neither option set, one compressed and one scrambled, so a directory built from
// them holds three records made in different ways.
std::vector<FixtureEntry> ThreeEntries()
{
    std::vector<FixtureEntry> e(3);
    e[0].Name = "UPDATE.INI";
    e[0].Contents = TextBytes("[SETUP]\r\nGameTitle=x\r\n");
    e[1].Name = "bgm.dat";
    e[1].Contents = Bytes(5000, 0x42);
    e[1].Compress = true;
    // In Shift-JIS 5C is the second byte of the first character, but alone it is the ASCII
    // backslash. Code that walked the name byte by byte would take it for a path separator.
    e[2].Name = "\x83\x5C\x83\x74\x83\x67.txt";     // "ソフト.txt", second bytes 5C and 74
    e[2].Contents = NoiseBytes(77, 3);
    e[2].Scramble = true;
    return e;
}

// The opened block holds the header as stored and the records as built.
void ExpectDirectory(const ArchiveDirectory* d, const Bytes& image, const ArchiveParts& parts, const char* label)
{
    // A failed ASSERT leaves this helper and not the calling test, so a null d is not read below
    // and a caller's loop goes on to its next case.
    ASSERT_NE(nullptr, d) << label;
    EXPECT_EQ(0, memcmp(&d->Header, image.data(), ArchiveHeaderSize)) << label;
    // The counts must agree before the records are compared, because the length given to memcmp
    // comes from parts and not from the opened block.
    ASSERT_EQ(parts.Records.size(), HeaderEntryCount(&d->Header)) << label;
    // data() of an empty vector may be null, which memcmp must not be given even for a length of
    // 0.
    if (!parts.Records.empty()) {
        EXPECT_EQ(0, memcmp(d->Entries, parts.Records.data(), parts.Records.size() * ArchiveEntrySize)) << label;
    }
}

// Opens images in either mode and owns the blocks that come back, so a test can drop a result or
// stop at a failed ASSERT without freeing anything.
class OpenArchiveTest : public ArchiveTest {
protected:
    ArchiveDirectory* OpenMemory(const Bytes& image)
    {
        // Address and Size describe the bytes themselves here. An empty image does not belong in
        // this helper: its Size would be 0, which is how file mode is asked for.
        PayloadImage p = { image.data(), (uint32_t)image.size() };
        return Keep(OpenArchive(&p));
    }
    ArchiveDirectory* OpenFile(const Bytes& image, const std::string& name = "payload.qz2")
    {
        std::string path = Path(name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in
        // functions that return void.
        EXPECT_TRUE(WriteBytes(path, image));
        // With Size 0, Address holds the characters of a path. They belong to the local string,
        // which lives until OpenArchive has returned.
        PayloadImage p = { reinterpret_cast<const unsigned char*>(path.c_str()), 0 };
        return Keep(OpenArchive(&p));
    }
    // Null passes through without being recorded, so tests that expect a failed open use the same
    // helpers.
    ArchiveDirectory* Keep(ArchiveDirectory* d)
    {
        if (d)
            opened_.push_back(d);
        return d;
    }
    void TearDown() override
    {
        for (ArchiveDirectory* d : opened_)
            GlobalFree(d);
        ArchiveTest::TearDown();
    }
    // Each opened block is here once and is freed in TearDown; a test that freed one itself would
    // have it freed twice.
    std::vector<ArchiveDirectory*> opened_;
};

TEST_F(OpenArchiveTest, EveryDirectoryFormOpensInMemoryAndFileMode)
{
    for (const DirectoryForm& form : DirectoryForms) {
        for (int withEntries = 0; withEntries < 2; withEntries++) {
            std::vector<FixtureEntry> entries = withEntries ? ThreeEntries() : std::vector<FixtureEntry>();
            // The parts keep the records as they were before the directory is compressed or
            // scrambled, which is why they can serve as the expected result for each form.
            ArchiveParts parts = BuildParts(entries);
            Bytes image = AssembleImage(parts, form.Flags);
            std::string label = std::string(form.Label) + (withEntries ? ", three entries" : ", no entry");
            ExpectDirectory(OpenMemory(image), image, parts, (label + ", memory").c_str());
            ExpectDirectory(OpenFile(image), image, parts, (label + ", file").c_str());
        }
    }
}

TEST_F(OpenArchiveTest, EmptyDirectoryIsABlockOfSixteenBytes)
{
    Bytes image = BuildImage({}, ArchiveFlagCompressed);
    ArchiveDirectory* d = OpenMemory(image);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0u, HeaderEntryCount(&d->Header));
    // GlobalSize may report more than was asked for, so the test takes a range: at least the 16
    // bytes of the header, but less than 16 + 280 = 296, where a record would fit.
    EXPECT_GE(GlobalSize(d), (SIZE_T)ArchiveHeaderSize);
    EXPECT_LT(GlobalSize(d), (SIZE_T)(ArchiveHeaderSize + ArchiveEntrySize));
}

TEST_F(OpenArchiveTest, MagicIsCheckedInFileModeOnly)
{
    ArchiveParts parts = BuildParts(ThreeEntries());
    Bytes image = AssembleImage(parts, 0);
    image[0] = 'X';
    // The comparison is with the changed image, so the opened header must carry the X as well.
    ExpectDirectory(OpenMemory(image), image, parts, "memory mode");
    EXPECT_EQ(nullptr, OpenFile(image));
    // The first byte is put right again, so that the next refusal can come only from the fourth.
    image[0] = 'Q';
    image[3] = ' ';
    EXPECT_EQ(nullptr, OpenFile(image));
}

TEST_F(OpenArchiveTest, FlagBitsBeyondTheTwoAreNotExamined)
{
    ArchiveParts parts = BuildParts(ThreeEntries());
    Bytes image = AssembleImage(parts, ArchiveFlagCompressed);
    // Gives 0xFFFFFFF1: bits 4 to 31 and the compressed bit are set, bits 1 to 3 stay clear.
    WriteLE32(&image[FlagsField], 0xFFFFFFF0u | ArchiveFlagCompressed);
    ArchiveDirectory* d = OpenMemory(image);
    ExpectDirectory(d, image, parts, "high flag bits");
    EXPECT_EQ(0xFFFFFFF1u, HeaderFlags(&d->Header));     // kept as stored
}

// What follows the directory in the image: a compressed and scrambled
// directory is unscrambled with the image's remaining length, so a byte
// behind it spoils it; a scrambled plain directory uses EntryCount × 280.
TEST_F(OpenArchiveTest, BytesBehindTheDirectory)
{
    struct Case {
        uint32_t flags;
        bool opens;
    } cases[] = {
        { ArchiveFlagCompressed | ArchiveFlagScrambled, false },
        { ArchiveFlagScrambled, true },
        { 0, true },
        { ArchiveFlagCompressed, true },       // the stream ends at its end marker
    };
    for (const Case& c : cases) {
        ArchiveParts parts = BuildParts(ThreeEntries());
        Bytes image = AssembleImage(parts, c.flags);
        // The directory is the last part of the image, so an appended byte lies right behind it.
        image.push_back(0);
        if (c.opens) {
            ExpectDirectory(OpenMemory(image), image, parts, "memory");
            ExpectDirectory(OpenFile(image), image, parts, "file");
        } else {
            EXPECT_EQ(nullptr, OpenMemory(image)) << c.flags;
            EXPECT_EQ(nullptr, OpenFile(image)) << c.flags;
        }
    }
}

// Every kind of damage that the format cannot tell by itself: a failed
// open in both modes, and nothing read outside the image.
TEST_F(OpenArchiveTest, CraftedImagesFailToOpen)
{
    const std::vector<FixtureEntry> three = ThreeEntries();
    // The sums behind the large numbers: 16 + 280 × 15339168 = 4294967056 still fits in 32 bits,
    // while one record more gives 4294967336, which would wrap to 40. Likewise offset 0xFFFFFFF0
    // plus the 840 bytes of three records would wrap to 824, a place inside the image.
    struct Case {
        const char* label;
        uint32_t flags;
        // Changes the finished image in place, or changes parts and assembles the image anew. The
        // lambdas capture nothing, so those that assemble again repeat their row's flags, and the
        // two must be kept the same.
        void (*craft)(ArchiveParts& parts, Bytes& image);
    } cases[] = {
        { "image shorter than its header", 0,
          [](ArchiveParts&, Bytes& image) { image.resize(10); } },
        { "plain directory offset behind the image", 0,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[DirectoryOffsetField], (uint32_t)image.size() + 16); } },
        { "plain directory offset near 4 GiB", 0,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[DirectoryOffsetField], 0xFFFFFFF0u); } },
        { "plain directory one byte short", 0,
          [](ArchiveParts&, Bytes& image) { image.pop_back(); } },
        { "entry count one too many", 0,
          [](ArchiveParts& parts, Bytes& image) { WriteLE32(&image[EntryCountField], (uint32_t)parts.Records.size() + 1); } },
        { "16 + 280 x count beyond 32 bits", 0,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[EntryCountField], 15339169u); } },
        { "count 0xFFFFFFFF", ArchiveFlagCompressed,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[EntryCountField], 0xFFFFFFFFu); } },
        { "largest count that fits, directory far beyond the image", 0,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[EntryCountField], 15339168u); } },
        { "largest count that fits, compressed stream far too short", ArchiveFlagCompressed,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[EntryCountField], 15339168u); } },
        { "compressed directory at the end of the image", ArchiveFlagCompressed,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[DirectoryOffsetField], (uint32_t)image.size()); } },
        { "compressed directory behind the image", ArchiveFlagCompressed,
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[DirectoryOffsetField], (uint32_t)image.size() + 100); } },
        { "compressed directory cut short", ArchiveFlagCompressed,
          [](ArchiveParts&, Bytes& image) { image.resize(image.size() - 3); } },
        { "count one less than the stream's records", ArchiveFlagCompressed,
          [](ArchiveParts& parts, Bytes& image) { WriteLE32(&image[EntryCountField], (uint32_t)parts.Records.size() - 1); } },
        { "count one more than the stream's records", ArchiveFlagCompressed,
          [](ArchiveParts& parts, Bytes& image) { WriteLE32(&image[EntryCountField], (uint32_t)parts.Records.size() + 1); } },
        { "compressed directory whose stream is noise", ArchiveFlagCompressed,
          [](ArchiveParts& parts, Bytes& image) {
              // 3 × 280 / 3 = 280 bytes of noise. Header and data stay as they are, and the noise
              // replaces what followed them.
              Bytes noise = NoiseBytes(parts.Records.size() * ArchiveEntrySize / 3, 9);
              image.resize(ArchiveHeaderSize + parts.Data.size());
              image.insert(image.end(), noise.begin(), noise.end());
          } },
        { "name without NUL, plain directory", 0,
          [](ArchiveParts& parts, Bytes& image) {
              // Fills the whole field, leaving no room for a terminator. The image was assembled
              // from the old records, so it has to be built again.
              memset(parts.Records[1].Name, 'A', ArchiveNameSize);
              image = AssembleImage(parts, 0);
          } },
        { "name without NUL, compressed and scrambled directory", ArchiveFlagCompressed | ArchiveFlagScrambled,
          [](ArchiveParts& parts, Bytes& image) {
              // The last record this time. Its name cannot be overwritten in the image, where the
              // directory is already compressed and scrambled.
              memset(parts.Records[2].Name, 'B', ArchiveNameSize);
              image = AssembleImage(parts, ArchiveFlagCompressed | ArchiveFlagScrambled);
          } },
    };
    for (const auto& c : cases) {
        // Built afresh for each case, since craft may change both.
        ArchiveParts parts = BuildParts(three);
        Bytes image = AssembleImage(parts, c.flags);
        c.craft(parts, image);
        EXPECT_EQ(nullptr, OpenMemory(image)) << c.label << ", memory mode";
        // File mode wants the magic; the crafted header keeps it.
        if (image.size() >= ArchiveHeaderSize) {
            // Leaves out just the ten-byte image; FileModeFailures covers a file shorter than the
            // header.
            EXPECT_EQ(nullptr, OpenFile(image)) << c.label << ", file mode";
        }
    }
}

// A compressed directory of a few hundred KiB whose records are all there:
// at the entry ceiling it opens, one record beyond it fails to open in both
// modes, whatever the stream holds.
TEST_F(OpenArchiveTest, EntryCeiling)
{
    struct Case {
        uint32_t count;
        bool opens;
    } cases[] = { { ArchiveEntryLimit, true }, { ArchiveEntryLimit + 1, false } };
    for (const Case& c : cases) {
        Bytes image = WideDirectoryImage(c.count);
        ArchiveDirectory* memory = OpenMemory(image);
        ArchiveDirectory* file = OpenFile(image);
        EXPECT_EQ(c.opens, memory != nullptr) << c.count << ", memory mode";
        EXPECT_EQ(c.opens, file != nullptr) << c.count << ", file mode";
        if (memory) {
            EXPECT_EQ(c.count, HeaderEntryCount(&memory->Header));
            // The last record is the one to look at: its name is right only if the directory was
            // expanded to its end.
            EXPECT_STREQ("EMPTY.DAT", memory->Entries[c.count - 1].Name);
        }
    }
}

TEST_F(OpenArchiveTest, FileModeFailures)
{
    PayloadImage missing = { reinterpret_cast<const unsigned char*>("Z:\\no\\such\\archive.qz2"), 0 };
    // Called directly, because OpenFile would first create the file.
    EXPECT_EQ(nullptr, OpenArchive(&missing)) << "missing file";
    Bytes image = BuildImage(ThreeEntries(), ArchiveFlagCompressed);
    // One byte less than the 16 of the header.
    EXPECT_EQ(nullptr, OpenFile(Bytes(image.begin(), image.begin() + 15))) << "header read short";
    EXPECT_EQ(nullptr, OpenFile(Bytes())) << "empty file";
}

// The file is closed on every way out: it can be opened without sharing
// and deleted afterwards.
TEST_F(OpenArchiveTest, FileModeClosesTheFile)
{
    Bytes good = BuildImage(ThreeEntries(), ArchiveFlagCompressed | ArchiveFlagScrambled);
    Bytes bad = good;
    // The directory is compressed and scrambled, so a byte behind it makes the open fail after the
    // header has been accepted; badMagic fails at the header itself, and good succeeds.
    bad.push_back(1);
    Bytes badMagic = good;
    badMagic[1] = 0;
    const Bytes* images[] = { &good, &bad, &badMagic };
    for (const Bytes* image : images) {
        // The result does not matter here; a block that was opened is still freed in TearDown.
        OpenFile(*image, "closed.qz2");
        // Share mode 0 makes this call fail as long as another handle to the file is open.
        HANDLE h = CreateFileA(Path("closed.qz2").c_str(), GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, 0);
        EXPECT_NE(INVALID_HANDLE_VALUE, h);
        // Must come before the deletion, which this handle, opened without sharing, would itself
        // prevent.
        CloseHandle(h);
        EXPECT_TRUE(DeleteFileA(Path("closed.qz2").c_str()));
    }
}

} // namespace
