// ExtractArchiveEntry: the free-space test, the stored forms, the folder,
// read-only and newer tests, the written times, and its messages.
#include <string.h>

#include "archive/archive_fixture.h"
#include "archive/format/layout.h"
#include "startup/updater_state.h"

namespace {

const char NotFound[] = "Can't Find File in Resource !!";

// The free-space figure that the tests set, and the drive that was asked.
struct FakeDrive {
    int known = 1;
    uint64_t freeBytes = 0;
    std::string asked;
    int queries = 0;
} fake;

int FakeQuery(const char* drive, uint64_t* freeBytes)
{
    fake.asked = drive;
    fake.queries++;
    if (!fake.known)
        return 0;
    *freeBytes = fake.freeBytes;
    return 1;
}

std::string NoRoom(const std::string& drive, const std::string& shortfall)
{
    return AnsiToUtf8("ディスク容量が足りません。" + drive + " ドライブに " + shortfall + " バイトの空き容量が必要です");
}

const Bytes Contents = TextBytes("new contents of the game file, new contents of the game file\r\n");
const uint64_t Stamp = FixtureTime;

class ExtractTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        fake = FakeDrive();
        fake.freeBytes = 1ull << 40;
        saved_ = QueryFreeSpace;
        QueryFreeSpace = FakeQuery;
        std::vector<FixtureEntry> entries(6);
        const char* names[] = { "plain.dat", "packed.dat", "hidden.dat", "both.dat", "empty.dat", "UPDATE.INI" };
        for (int i = 0; i < 6; i++) {
            entries[i].Name = names[i];
            entries[i].Contents = Contents;
        }
        entries[1].Compress = true;
        entries[2].Scramble = true;
        entries[3].Compress = entries[3].Scramble = true;
        entries[4].Contents.clear();
        OpenPayload(BuildImage(entries, ArchiveFlagCompressed | ArchiveFlagScrambled));
    }
    void TearDown() override
    {
        QueryFreeSpace = saved_;
        ArchiveTest::TearDown();
    }
    // An existing target with old contents and the given last-write time.
    void PlaceOld(const std::string& path, uint64_t written)
    {
        ASSERT_TRUE(WriteBytes(path, TextBytes("old")));
        ASSERT_TRUE(SetWriteTime(path, written));
    }
    FreeSpaceQueryFunction saved_;
};

TEST_F(ExtractTest, EveryStoredFormIsWrittenWithTheEntrysTimes)
{
    MessageBoxRecorder boxes;
    for (const char* name : { "plain.dat", "packed.dat", "hidden.dat", "both.dat" }) {
        std::string target = Path(name);
        ASSERT_EQ(1, ExtractArchiveEntry(name, target.c_str(), 0)) << name;
        // The times first: reading the file may move its last-access time.
        uint64_t created, accessed, written;
        ASSERT_TRUE(FileTimes(target, &created, &accessed, &written));
        EXPECT_EQ(Stamp, created) << name;
        EXPECT_EQ(Stamp, accessed) << name;
        EXPECT_EQ(Stamp, written) << name;
        EXPECT_EQ(Contents, ReadBytes(target)) << name;
    }
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ((std::vector<std::string>{ "both.dat", "hidden.dat", "packed.dat", "plain.dat" }), FolderNames(folder_));
}

TEST_F(ExtractTest, EmptyEntryGivesAnEmptyFileWithItsTimes)
{
    std::string target = Path("empty.dat");
    ASSERT_EQ(1, ExtractArchiveEntry("EMPTY.DAT", target.c_str(), 0));
    uint64_t created, accessed, written;
    ASSERT_TRUE(FileTimes(target, &created, &accessed, &written));
    EXPECT_EQ(Stamp, created);
    EXPECT_EQ(Stamp, accessed);
    EXPECT_EQ(Stamp, written);
    EXPECT_TRUE(ReadBytes(target).empty());
}

// The drive name is the target's first two characters; equal counts pass,
// one byte more fails with the shortfall in the message.
TEST_F(ExtractTest, FreeSpaceTest)
{
    const uint32_t size = (uint32_t)Contents.size();
    struct Case {
        uint64_t freeBytes;
        int result;
        std::string shortfall;
    } cases[] = {
        { size, 1, "" },
        { (uint64_t)size + 1, 1, "" },
        { size - 1u, 0, "1" },
        { 0, 0, std::to_string(size) },
    };
    for (const Case& c : cases) {
        std::string target = Path("packed.dat");
        DeleteFileA(target.c_str());
        fake.freeBytes = c.freeBytes;
        MessageBoxRecorder boxes;
        EXPECT_EQ(c.result, ExtractArchiveEntry("packed.dat", target.c_str(), 0)) << c.freeBytes;
        EXPECT_EQ(target.substr(0, 2), fake.asked);
        if (c.result) {
            ExpectUpdaterErrors(boxes, {});
            EXPECT_EQ(Contents, ReadBytes(target));
        } else {
            ExpectUpdaterErrors(boxes, { NoRoom(target.substr(0, 2), c.shortfall) });
            EXPECT_FALSE(FileExists(target));
        }
    }
}

// The shortfall is the full unsigned count, never a negative 32-bit figure.
TEST_F(ExtractTest, LargeShortfallIsPrintedInFull)
{
    // A compressed entry of 4 GiB - 1 bytes whose (unused) stored bytes could
    // hold that much: the space test comes before the entry is expanded.
    ArchiveParts parts;
    parts.Data = Bytes(48u << 20, 0);
    parts.Records.push_back(MakeRecord("huge.dat", EntryCompressedBit, 0, Stamp, 0xFFFFFFFFu, 48u << 20));
    if (LoadedDirectory)
        GlobalFree(LoadedDirectory);
    LoadedDirectory = 0;
    OpenPayload(AssembleImage(parts, 0));
    struct Case {
        uint64_t freeBytes;
        const char* shortfall;
    } cases[] = { { 0, "4294967295" }, { 5, "4294967290" }, { 0x7FFFFFFF, "2147483648" } };
    for (const Case& c : cases) {
        fake.freeBytes = c.freeBytes;
        MessageBoxRecorder boxes;
        EXPECT_EQ(0, ExtractArchiveEntry("huge.dat", "D:\\game\\huge.dat", 0));
        ExpectUpdaterErrors(boxes, { NoRoom("D:", c.shortfall) });
    }
}

// Free space that cannot be had does not stop the extraction: the query
// fails, or the path has no drive letter and the query is not asked.
TEST_F(ExtractTest, UnknownFreeSpaceDoesNotStopTheExtraction)
{
    fake.known = 0;
    MessageBoxRecorder boxes;
    ASSERT_EQ(1, ExtractArchiveEntry("plain.dat", Path("a.dat").c_str(), 0));
    EXPECT_EQ(1, fake.queries);
    EXPECT_EQ(Contents, ReadBytes(Path("a.dat")));

    fake.known = 1;
    fake.freeBytes = 0;
    fake.queries = 0;
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    int relative = ExtractArchiveEntry("plain.dat", "relative.dat", 0);
    SetCurrentDirectoryA(current);
    EXPECT_EQ(1, relative);
    EXPECT_EQ(0, fake.queries);
    EXPECT_EQ(Contents, ReadBytes(Path("relative.dat")));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// With too little room the message comes first, even where the newer test
// would have left the file alone or a folder stands in the target's place.
TEST_F(ExtractTest, SpaceIsTestedBeforeTheNewerAndFolderTests)
{
    fake.freeBytes = 0;
    PlaceOld(Path("later.dat"), Stamp + 1);
    ASSERT_TRUE(CreateDirectoryA(Path("folder.dat").c_str(), 0));
    for (const char* name : { "later.dat", "folder.dat" }) {
        MessageBoxRecorder boxes;
        EXPECT_EQ(0, ExtractArchiveEntry("plain.dat", Path(name).c_str(), 1)) << name;
        ExpectUpdaterErrors(boxes, { NoRoom(folder_.substr(0, 2), std::to_string(Contents.size())) });
    }
    EXPECT_EQ(TextBytes("old"), ReadBytes(Path("later.dat")));
}

TEST_F(ExtractTest, NewerTest)
{
    struct Case {
        const char* label;
        int newerOnly;
        int64_t existing;      // last-write time relative to the entry's; no file when absent
        bool exists;
        bool written;
    } cases[] = {
        { "no file, newer only", 1, 0, false, true },
        { "equal time, newer only", 1, 0, true, true },
        { "later by one unit, newer only", 1, 1, true, false },
        { "earlier by one unit, newer only", 1, -1, true, true },
        { "later by a year, newer only", 1, 315360000000000LL, true, false },
        { "later, always", 0, 1, true, true },
        { "later by a year, always", 0, 315360000000000LL, true, true },
    };
    for (const Case& c : cases) {
        std::string target = Path("game.dat");
        DeleteFileA(target.c_str());
        if (c.exists)
            PlaceOld(target, Stamp + c.existing);
        MessageBoxRecorder boxes;
        EXPECT_EQ(1, ExtractArchiveEntry("packed.dat", target.c_str(), c.newerOnly)) << c.label;
        EXPECT_TRUE(boxes.Boxes().empty()) << c.label;
        uint64_t created, accessed, written;
        ASSERT_TRUE(FileTimes(target, &created, &accessed, &written)) << c.label;
        if (c.written) {
            EXPECT_EQ(Contents, ReadBytes(target)) << c.label;
            EXPECT_EQ(Stamp, written) << c.label;
        } else {
            EXPECT_EQ(TextBytes("old"), ReadBytes(target)) << c.label;
            EXPECT_EQ(Stamp + c.existing, written) << c.label;
        }
    }
}

// After the first write the file's time equals the entry's: a second
// extraction with NewerOnly writes again.
TEST_F(ExtractTest, NewerOnlyTwiceWritesBothTimes)
{
    std::string target = Path("twice.dat");
    ASSERT_EQ(1, ExtractArchiveEntry("plain.dat", target.c_str(), 1));
    // Change the contents behind the updater's back, keeping the time.
    ASSERT_TRUE(WriteBytes(target, TextBytes("changed")));
    ASSERT_TRUE(SetWriteTime(target, Stamp));
    ASSERT_EQ(1, ExtractArchiveEntry("plain.dat", target.c_str(), 1));
    EXPECT_EQ(Contents, ReadBytes(target));
}

// Read-only goes, and hidden and system with it, even when the newer test
// then leaves the file alone; a file without read-only keeps its attributes.
TEST_F(ExtractTest, ReadOnlyTargetIsCleared)
{
    struct Case {
        const char* label;
        DWORD attributes;
        int newerOnly;
        int64_t existing;
        bool written;
    } cases[] = {
        { "read-only, replaced", FILE_ATTRIBUTE_READONLY, 0, 0, true },
        { "read-only hidden system, left alone", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
          1, 1, false },
        { "read-only hidden, replaced", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 1, -1, true },
    };
    for (const Case& c : cases) {
        std::string target = Path("locked.dat");
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(target.c_str());
        PlaceOld(target, Stamp + c.existing);
        ASSERT_TRUE(SetFileAttributesA(target.c_str(), c.attributes)) << c.label;
        ASSERT_EQ(c.attributes, GetFileAttributesA(target.c_str()) & c.attributes) << c.label;
        EXPECT_EQ(1, ExtractArchiveEntry("plain.dat", target.c_str(), c.newerOnly)) << c.label;
        DWORD after = GetFileAttributesA(target.c_str());
        EXPECT_EQ(0u, after & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) << c.label;
        EXPECT_EQ(c.written ? Contents : TextBytes("old"), ReadBytes(target)) << c.label;
    }
}

TEST_F(ExtractTest, FolderInTheTargetsPlaceFailsWithoutAMessage)
{
    std::string target = Path("folder.dat");
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), 0));
    ASSERT_TRUE(WriteBytes(target + "\\inside.txt", TextBytes("kept")));
    MessageBoxRecorder boxes;
    for (int newerOnly = 0; newerOnly < 2; newerOnly++)
        EXPECT_EQ(0, ExtractArchiveEntry("packed.dat", target.c_str(), newerOnly));
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(TextBytes("kept"), ReadBytes(target + "\\inside.txt"));
    EXPECT_EQ(std::vector<std::string>{ "folder.dat" }, FolderNames(folder_));
}

TEST_F(ExtractTest, FailuresAndTheirMessages)
{
    struct Case {
        const char* label;
        const char* name;
        std::string target;
        std::vector<std::string> boxes;
    } cases[] = {
        { "no such entry", "missing.dat", Path("missing.dat"), { NotFound } },
        { "folder of the target missing", "plain.dat", Path("no-folder\\plain.dat"), {} },
        { "name with a character that files cannot have", "plain.dat", Path("bad?name.dat"), {} },
    };
    for (const Case& c : cases) {
        MessageBoxRecorder boxes;
        EXPECT_EQ(0, ExtractArchiveEntry(c.name, c.target.c_str(), 0)) << c.label;
        ExpectUpdaterErrors(boxes, c.boxes);
    }
    EXPECT_TRUE(FolderNames(folder_).empty());
}

// Contents of a few window pieces and an odd tail: text, runs and noise.
Bytes LargeContents()
{
    Bytes bytes;
    for (uint32_t seed = 1; bytes.size() < (3u << 20); seed++) {
        Bytes text = TextBytes("line " + std::to_string(seed) + " of a long game script file\r\n");
        for (int i = 0; i < 200; i++)
            bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.insert(bytes.end(), 3000 + seed % 7, (unsigned char)seed);
        Bytes noise = NoiseBytes(5000 + seed % 13, seed);
        bytes.insert(bytes.end(), noise.begin(), noise.end());
    }
    bytes.resize((3u << 20) + 5);
    return bytes;
}

// Entries larger than the reader's pieces, in every stored form, come out
// whole with the entry's times.
TEST_F(ExtractTest, LargeEntriesInEveryStoredForm)
{
    const Bytes large = LargeContents();
    std::vector<FixtureEntry> entries(4);
    const char* names[] = { "plain.big", "packed.big", "hidden.big", "both.big" };
    for (int i = 0; i < 4; i++) {
        entries[i].Name = names[i];
        entries[i].Contents = large;
        entries[i].Compress = i % 2 == 1;
        entries[i].Scramble = i >= 2;
    }
    OpenPayload(BuildImage(entries, 0));
    MessageBoxRecorder boxes;
    for (const char* name : names) {
        std::string target = Path(name);
        PlaceOld(target, Stamp - 1);
        ASSERT_EQ(1, ExtractArchiveEntry(name, target.c_str(), 0)) << name;
        uint64_t created, accessed, written;
        ASSERT_TRUE(FileTimes(target, &created, &accessed, &written));
        EXPECT_EQ(Stamp, created) << name;
        EXPECT_EQ(Stamp, written) << name;
        EXPECT_TRUE(large == ReadBytes(target)) << name;
    }
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ((std::vector<std::string>{ "both.big", "hidden.big", "packed.big", "plain.big" }), FolderNames(folder_));
}

// A compressed entry whose stream turns out wrong only after pieces of it
// went into the new file (an archive without digests): the message, and
// the old file stays as it was, with no new file left beside it.
TEST_F(ExtractTest, StreamFoundWrongMidwayLeavesTheOldFile)
{
    const Bytes large = LargeContents();
    struct Case {
        const char* label;
        int32_t sizeChange;      // to the record's ExpandedSize
        bool scramble;
    } cases[] = {
        { "stream ends before the size", 1, false },
        { "stream goes on past the size", -1, false },
        { "scrambled stream ends before the size", 1, true },
    };
    for (const Case& c : cases) {
        std::vector<FixtureEntry> entries(1);
        entries[0].Name = "wrong.big";
        entries[0].Contents = large;
        entries[0].Compress = true;
        entries[0].Scramble = c.scramble;
        ArchiveParts parts = BuildParts(entries);
        WriteLE32(parts.Records[0].ExpandedSize, (uint32_t)((int32_t)large.size() + c.sizeChange));
        OpenPayload(AssembleImage(parts, 0));
        std::string target = Path("wrong.big");
        PlaceOld(target, Stamp - 1);
        MessageBoxRecorder boxes;
        EXPECT_EQ(0, ExtractArchiveEntry("wrong.big", target.c_str(), 0)) << c.label;
        ExpectUpdaterErrors(boxes, { "RESOURCE READ ERROR" });
        EXPECT_EQ(TextBytes("old"), ReadBytes(target)) << c.label;
        EXPECT_EQ(std::vector<std::string>{ "wrong.big" }, FolderNames(folder_)) << c.label;
    }
}

// Placing behind the next file, as the update run does: every file ends up
// in its place with its times and no temporary file is left; a file named
// as one still being placed sees it in place (here: the newer test of the
// second finds the first file's later time and leaves it).
TEST_F(ExtractTest, DeferredPlacingWritesEveryFileAsInTurn)
{
    const uint64_t later = Stamp + 10000000;
    std::vector<FixtureEntry> entries(5);
    const char* names[] = { "one.dat", "two.dat", "three.dat", "newer.dat", "older.dat" };
    for (int i = 0; i < 5; i++) {
        entries[i].Name = names[i];
        entries[i].Contents = TextBytes(std::string(names[i]) + " " + std::string(3000 + 1000 * i, 'x'));
        entries[i].Compress = i % 2 == 0;
        entries[i].Scramble = i == 2;
    }
    entries[3].Timestamp = later;
    OpenPayload(BuildImage(entries, ArchiveFlagCompressed | ArchiveFlagScrambled));
    ASSERT_TRUE(CreateDirectoryA(Path("sub").c_str(), 0));
    PlaceOld(Path("one.dat"), Stamp - 1);
    PlaceOld(Path("same.dat"), Stamp - 1);
    MessageBoxRecorder boxes;
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("one.dat", Path("one.dat").c_str(), 0));
    EXPECT_EQ(1, ExtractArchiveEntry("two.dat", Path("sub\\two.dat").c_str(), 0));
    EXPECT_EQ(1, ExtractArchiveEntry("three.dat", Path("three.dat").c_str(), 0));
    EXPECT_EQ(1, ExtractArchiveEntry("newer.dat", Path("same.dat").c_str(), 1));
    EXPECT_EQ(1, ExtractArchiveEntry("older.dat", Path("same.dat").c_str(), 1));
    EXPECT_EQ(1, ExtractArchiveEntry("older.dat", Path("sub\\SAME.DAT").c_str(), 0));
    EXPECT_EQ(1, SettlePlacement());
    DeferPlacement(0);
    EXPECT_TRUE(boxes.Boxes().empty());
    const std::pair<std::string, int> placed[] = { { "one.dat", 0 }, { "sub\\two.dat", 1 }, { "three.dat", 2 },
                                                   { "same.dat", 3 }, { "sub\\SAME.DAT", 4 } };
    for (const auto& p : placed) {
        EXPECT_EQ(entries[p.second].Contents, ReadBytes(Path(p.first))) << p.first;
        uint64_t created, accessed, written;
        ASSERT_TRUE(FileTimes(Path(p.first), &created, &accessed, &written));
        EXPECT_EQ(entries[p.second].Timestamp, written) << p.first;
        EXPECT_EQ(entries[p.second].Timestamp, created) << p.first;
    }
    EXPECT_EQ((std::vector<std::string>{ "one.dat", "same.dat", "sub", "three.dat" }), FolderNames(folder_));
    EXPECT_EQ((std::vector<std::string>{ "SAME.DAT", "two.dat" }), FolderNames(Path("sub")));
}

// A file that cannot be put in its place (its target is held open by
// another program) ends the deferred run: the files in flight behind it are
// not placed, an old file stays, later extractions write nothing, no
// temporary file is left, and the run is told.
TEST_F(ExtractTest, DeferredPlacingStopsAtAFileThatCannotBePlaced)
{
    PlaceOld(Path("held.dat"), Stamp - 1);
    PlaceOld(Path("next.dat"), Stamp - 1);
    HANDLE held = CreateFileA(Path("held.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    MessageBoxRecorder boxes;
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("packed.dat", Path("held.dat").c_str(), 0));   // both go on behind
    EXPECT_EQ(1, ExtractArchiveEntry("both.dat", Path("next.dat").c_str(), 0));
    // 1 while it is in flight too, 0 once the failure is known.
    ExtractArchiveEntry("plain.dat", Path("after.dat").c_str(), 0);
    EXPECT_EQ(0, SettlePlacement());
    EXPECT_EQ(0, ExtractArchiveEntry("plain.dat", Path("later.dat").c_str(), 0));
    DeferPlacement(0);
    CloseHandle(held);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(TextBytes("old"), ReadBytes(Path("held.dat")));
    EXPECT_EQ(TextBytes("old"), ReadBytes(Path("next.dat")));
    EXPECT_EQ((std::vector<std::string>{ "held.dat", "next.dat" }), FolderNames(folder_));

    // Each file placed before ExtractArchiveEntry returns once the run has ended.
    EXPECT_EQ(1, ExtractArchiveEntry("plain.dat", Path("next.dat").c_str(), 0));
    EXPECT_EQ(Contents, ReadBytes(Path("next.dat")));
}

// After a file that cannot be placed, no later target changes in any way:
// a read-only one keeps that attribute (also one that the newer test leaves
// alone, which loses it only once the files before are placed), and its
// bytes and times stay; the large file in flight behind stops and leaves no
// new file.
TEST_F(ExtractTest, DeferredPlacingTouchesNoTargetAfterAFailedFile)
{
    std::vector<FixtureEntry> entries(3);
    const char* names[] = { "held.dat", "large.dat", "small.dat" };
    for (int i = 0; i < 3; i++) {
        entries[i].Name = names[i];
        entries[i].Contents = i == 1 ? LargeContents() : Contents;
        entries[i].Compress = i == 1;
    }
    OpenPayload(BuildImage(entries, ArchiveFlagCompressed));
    const DWORD readOnly = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    PlaceOld(Path("held.dat"), Stamp - 1);
    PlaceOld(Path("large.dat"), Stamp - 1);
    PlaceOld(Path("small.dat"), Stamp - 1);
    PlaceOld(Path("later.dat"), Stamp + 1);   // later than the entry: the newer test leaves it
    for (const char* name : { "large.dat", "small.dat", "later.dat" })
        ASSERT_TRUE(SetFileAttributesA(Path(name).c_str(), readOnly));
    uint64_t times[3][3];
    const char* later[] = { "large.dat", "small.dat", "later.dat" };
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(FileTimes(Path(later[i]), &times[i][0], &times[i][1], &times[i][2]));
    HANDLE held = CreateFileA(Path("held.dat").c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    MessageBoxRecorder boxes;
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("held.dat", Path("held.dat").c_str(), 0));
    EXPECT_EQ(1, ExtractArchiveEntry("large.dat", Path("large.dat").c_str(), 0));
    // 1 while the files before are in flight, 0 once the failure is known.
    ExtractArchiveEntry("small.dat", Path("small.dat").c_str(), 0);
    EXPECT_EQ(0, ExtractArchiveEntry("small.dat", Path("later.dat").c_str(), 1));
    EXPECT_EQ(0, SettlePlacement());
    DeferPlacement(0);
    CloseHandle(held);
    EXPECT_TRUE(boxes.Boxes().empty());
    for (int i = 0; i < 3; i++) {
        uint64_t created, accessed, written;
        ASSERT_TRUE(FileTimes(Path(later[i]), &created, &accessed, &written));
        EXPECT_EQ(times[i][0], created) << later[i];
        EXPECT_EQ(times[i][1], accessed) << later[i];
        EXPECT_EQ(times[i][2], written) << later[i];
        EXPECT_EQ(readOnly, GetFileAttributesA(Path(later[i]).c_str()) & (readOnly | FILE_ATTRIBUTE_SYSTEM)) << later[i];
        EXPECT_EQ(TextBytes("old"), ReadBytes(Path(later[i]))) << later[i];
    }
    EXPECT_EQ(TextBytes("old"), ReadBytes(Path("held.dat")));
    EXPECT_EQ((std::vector<std::string>{ "held.dat", "large.dat", "later.dat", "small.dat" }), FolderNames(folder_));
    for (const char* name : later)
        SetFileAttributesA(Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A message of the next file (here: an entry the archive lacks) waits for
// the file before it: after a file that could not be placed it is not shown.
TEST_F(ExtractTest, DeferredPlacingShowsNoMessageAfterAFailedFile)
{
    PlaceOld(Path("held.dat"), Stamp - 1);
    HANDLE held = CreateFileA(Path("held.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    MessageBoxRecorder boxes;
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("packed.dat", Path("held.dat").c_str(), 0));
    EXPECT_EQ(0, ExtractArchiveEntry("missing.dat", Path("next.dat").c_str(), 0));
    EXPECT_EQ(0, SettlePlacement());
    DeferPlacement(0);
    CloseHandle(held);
    EXPECT_TRUE(boxes.Boxes().empty());
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("packed.dat", Path("held.dat").c_str(), 0));
    EXPECT_EQ(0, ExtractArchiveEntry("missing.dat", Path("next.dat").c_str(), 0));
    EXPECT_EQ(1, SettlePlacement());
    DeferPlacement(0);
    ExpectUpdaterErrors(boxes, { NotFound });
    EXPECT_EQ(Contents, ReadBytes(Path("held.dat")));
}

// Contents found damaged while two files are in flight (an archive without
// digests): the run stops there with the one message, shown once the file
// behind it is gone too; both old files stay and no new file is left.
TEST_F(ExtractTest, DeferredPlacingStopsAtContentsFoundDamaged)
{
    std::vector<FixtureEntry> entries(3);
    const char* names[] = { "first.big", "wrong.big", "next.big" };
    for (int i = 0; i < 3; i++) {
        entries[i].Name = names[i];
        entries[i].Contents = LargeContents();
        entries[i].Compress = true;
    }
    ArchiveParts parts = BuildParts(entries);
    WriteLE32(parts.Records[1].ExpandedSize, (uint32_t)entries[1].Contents.size() + 1);
    OpenPayload(AssembleImage(parts, 0));
    for (const char* name : names)
        PlaceOld(Path(name), Stamp - 1);
    MessageBoxRecorder boxes;
    DeferPlacement(1);
    EXPECT_EQ(1, ExtractArchiveEntry("first.big", Path("first.big").c_str(), 0));
    EXPECT_EQ(1, ExtractArchiveEntry("wrong.big", Path("wrong.big").c_str(), 0));
    // 1 while the damage is not known yet, 0 once it is: the run stops there.
    ExtractArchiveEntry("next.big", Path("next.big").c_str(), 0);
    EXPECT_EQ(0, SettlePlacement());
    DeferPlacement(0);
    ExpectUpdaterErrors(boxes, { "RESOURCE READ ERROR" });
    EXPECT_EQ(entries[0].Contents, ReadBytes(Path("first.big")));
    EXPECT_EQ(TextBytes("old"), ReadBytes(Path("wrong.big")));
    EXPECT_EQ(TextBytes("old"), ReadBytes(Path("next.big")));
    EXPECT_EQ((std::vector<std::string>{ "first.big", "next.big", "wrong.big" }), FolderNames(folder_));
}

} // namespace
