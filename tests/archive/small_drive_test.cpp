// A real full disk: drive Q: is a file system of 64 KiB (a tmpfs mounted by
// the test fixture, small_drive.sh). A write that runs out of room leaves an
// existing file byte for byte and no other file on the drive.
#include "archive/archive_fixture.h"
#include "startup/updater_state.h"

namespace {

const char Drive[] = "Q:";
const uint64_t DriveSize = 64 * 1024;

class SmallDriveTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        ULARGE_INTEGER available, total, free;
        if (!GetDiskFreeSpaceExA("Q:\\", &available, &total, &free) || total.QuadPart != DriveSize)
            GTEST_SKIP() << "drive Q: is not the 64 KiB test drive: mounting a tmpfs there needs root "
                            "(tests/archive/small_drive.sh; see its output in the ctest log)";
        RemoveTree("Q:\\files");
        ASSERT_TRUE(CreateDirectoryA("Q:\\files", 0));
        ASSERT_TRUE(WriteBytes(Old(), old_));
    }
    void TearDown() override
    {
        RemoveTree("Q:\\files");
        ArchiveTest::TearDown();
    }
    static std::string Old() { return "Q:\\files\\game.dat"; }
    static uint64_t FreeBytes()
    {
        ULARGE_INTEGER available, total, free;
        GetDiskFreeSpaceExA("Q:\\", &available, &total, &free);
        return available.QuadPart;
    }
    // Opens an archive of two files of noise bytes (seeds seed and seed + 1)
    // and returns its entries.
    std::vector<FixtureEntry> OpenTwoFiles(const char* firstName, size_t firstSize, const char* secondName,
                                           size_t secondSize, uint32_t seed, uint32_t flags = 0)
    {
        std::vector<FixtureEntry> entries(2);
        entries[0].Name = firstName;
        entries[0].Contents = NoiseBytes(firstSize, seed);
        entries[1].Name = secondName;
        entries[1].Contents = NoiseBytes(secondSize, seed + 1);
        OpenPayload(BuildImage(entries, flags));
        return entries;
    }
    const Bytes old_ = NoiseBytes(8 * 1024, 1);
};

TEST_F(SmallDriveTest, FailedWriteLeavesTheOldFile)
{
    const Bytes big = NoiseBytes(128 * 1024, 2);
    FILETIME stamp = TimeOf(FixtureTime);
    EXPECT_EQ(0, ReplaceFileContents(Old().c_str(), big.data(), (uint32_t)big.size(), &stamp));
    EXPECT_EQ(old_, ReadBytes(Old()));
    EXPECT_EQ(std::vector<std::string>{ "game.dat" }, FolderNames("Q:\\files"));

    // With no old file, a failed write leaves no file.
    EXPECT_EQ(0, ReplaceFileContents("Q:\\files\\new.dat", big.data(), (uint32_t)big.size(), &stamp));
    EXPECT_EQ(std::vector<std::string>{ "game.dat" }, FolderNames("Q:\\files"));
}

// The extraction asks the drive's real free space: too little gives the
// message with the shortfall; room enough replaces the old file.
TEST_F(SmallDriveTest, ExtractionMeasuresTheDrive)
{
    const std::vector<FixtureEntry> entries =
        OpenTwoFiles("big.dat", 100 * 1024, "small.dat", 20 * 1024, 3, ArchiveFlagCompressed);

    uint64_t free = FreeBytes();
    ASSERT_LT(free, entries[0].Contents.size());
    MessageBoxRecorder boxes;
    EXPECT_EQ(0, ExtractArchiveEntry("big.dat", Old().c_str(), 0));
    ExpectUpdaterErrors(boxes, { AnsiToUtf8("ディスク容量が足りません。Q: ドライブに " +
                                            std::to_string(entries[0].Contents.size() - free) +
                                            " バイトの空き容量が必要です") });
    EXPECT_EQ(old_, ReadBytes(Old()));

    boxes.Clear();
    EXPECT_EQ(1, ExtractArchiveEntry("small.dat", Old().c_str(), 0));
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(entries[1].Contents, ReadBytes(Old()));
    EXPECT_EQ(std::vector<std::string>{ "game.dat" }, FolderNames("Q:\\files"));
}

// Placing behind the next file on a nearly full drive: the next file fits
// only once the file before it has replaced its larger old file, as when
// each is placed in turn.
TEST_F(SmallDriveTest, DeferredPlacingMeasuresTheRoomOnceTheFileBeforeIsPlaced)
{
    const std::vector<FixtureEntry> entries = OpenTwoFiles("small.dat", 4 * 1024, "next.dat", 24 * 1024, 5);
    const std::string large = "Q:\\files\\large.dat";
    ASSERT_TRUE(WriteBytes(large, NoiseBytes(36 * 1024, 7)));
    ASSERT_LT(FreeBytes(), entries[1].Contents.size() + entries[0].Contents.size());
    MessageBoxRecorder boxes;
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("small.dat", large.c_str(), 0));
    EXPECT_EQ(1, ExtractArchiveEntry("next.dat", "Q:\\files\\next.dat", 0));
    EXPECT_EQ(1, SettlePlacement());
    DeferPlacement(0);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(entries[0].Contents, ReadBytes(large));
    EXPECT_EQ(entries[1].Contents, ReadBytes("Q:\\files\\next.dat"));
    EXPECT_EQ((std::vector<std::string>{ "game.dat", "large.dat", "next.dat" }), FolderNames("Q:\\files"));
}

// The room test while the file before is still being written: what that
// file is still to write counts, so the next file gets the no-room message
// with the shortfall left once the first is in place, rather than running
// out of room halfway.
TEST_F(SmallDriveTest, DeferredPlacingCountsWhatTheFileBeforeIsStillToWrite)
{
    const std::vector<FixtureEntry> entries = OpenTwoFiles("first.dat", 32 * 1024, "second.dat", 28 * 1024, 8);
    ASSERT_LT(FreeBytes(), entries[0].Contents.size() + entries[1].Contents.size());
    ASSERT_GE(FreeBytes(), entries[0].Contents.size());
    MessageBoxRecorder boxes;
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("first.dat", "Q:\\files\\first.dat", 0));
    EXPECT_EQ(0, ExtractArchiveEntry("second.dat", "Q:\\files\\second.dat", 0));
    const uint64_t left = FreeBytes();
    EXPECT_EQ(1, SettlePlacement());
    DeferPlacement(0);
    ExpectUpdaterErrors(boxes, { AnsiToUtf8("ディスク容量が足りません。Q: ドライブに " +
                                            std::to_string(entries[1].Contents.size() - left) +
                                            " バイトの空き容量が必要です") });
    EXPECT_EQ(entries[0].Contents, ReadBytes("Q:\\files\\first.dat"));
    EXPECT_EQ((std::vector<std::string>{ "first.dat", "game.dat" }), FolderNames("Q:\\files"));
}

// When the free space cannot be had, the extraction goes on and the write
// itself runs out of room: 0, no message, the old file as it was. Contents
// of one piece are written as they come; those of several pieces on a
// writer of their own, whose failure ends the expansion.
int UnknownSpace(const char*, uint64_t*)
{
    return 0;
}

TEST_F(SmallDriveTest, UnknownFreeSpaceAndAFullDisk)
{
    struct Case {
        const char* label;
        size_t size;
        bool compress, scramble;
    } cases[] = {
        { "compressed, one piece", 100 * 1024, true, false },
        { "compressed, several pieces", (3u << 20) + 5, true, false },
        { "scrambled, several pieces", (3u << 20) + 5, false, true },
        { "stored", 100 * 1024, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<FixtureEntry> entries(1);
        entries[0].Name = "big.dat";
        entries[0].Contents = Bytes(c.size, 'b');
        entries[0].Compress = c.compress;
        entries[0].Scramble = c.scramble;
        OpenPayload(BuildImage(entries, c.compress ? ArchiveFlagCompressed : 0));
        FreeSpaceQueryFunction saved = QueryFreeSpace;
        QueryFreeSpace = UnknownSpace;
        MessageBoxRecorder boxes;
        int result = ExtractArchiveEntry("big.dat", Old().c_str(), 0);
        QueryFreeSpace = saved;
        EXPECT_EQ(0, result);
        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_EQ(old_, ReadBytes(Old()));
        EXPECT_EQ(std::vector<std::string>{ "game.dat" }, FolderNames("Q:\\files"));
    }
}

} // namespace
