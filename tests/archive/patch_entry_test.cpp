// Delta entries in the update run: what PlanDeltaEntry decides for each
// kind of target, and PatchArchiveEntry's result, time and refusals.
#include <string.h>

#include "archive/archive_fixture.h"
#include "archive/delta/delta_format.h"
#include "archive/delta/apply_delta.h"
#include "archive/delta/delta_writer.h"
#include "archive/extraction.h"
#include "archive/format/format.h"
#include "archive/format/sha256.h"
#include "archive/run_progress.h"
#include "startup/system_functions.h"
#include "startup/updater_state.h"
#include "support/section_golden.h"

namespace {

const uint64_t NewTime = FixtureTime + 10000000;   // a second after the fixture's time

struct Versions {
    Bytes Old = NoiseBytes(300000, 1);
    Bytes New;
    Versions()
    {
        New = Old;
        memcpy(&New[150000], "new version", 11);
    }
};

Bytes Delta(const Bytes& old, const Bytes& now, bool rightDigest = true)
{
    DeltaInput in = {};
    in.Old = old.data();
    in.OldSize = old.size();
    in.New = now.data();
    in.NewSize = now.size();
    Sha256Of(old.data(), old.size(), in.OldDigest);
    Sha256Of(now.data(), now.size(), in.NewDigest);
    if (!rightDigest)
        in.NewDigest[0] ^= 1;
    Bytes delta;
    MakeDelta(in, UINT64_MAX, CompressDefault, &delta);
    return delta;
}

FixtureEntry Entry(const std::string& name, const Bytes& contents)
{
    FixtureEntry e;
    e.Name = name;
    e.Contents = contents;
    e.Timestamp = NewTime;
    return e;
}

FILETIME Time(uint64_t t)
{
    FILETIME f;
    f.dwLowDateTime = (DWORD)t;
    f.dwHighDateTime = (DWORD)(t >> 32);
    return f;
}

uint64_t WriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
}

void SetWriteTime(const std::string& path, uint64_t t)
{
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, 0, OPEN_EXISTING, 0, 0);
    FILETIME f = Time(t);
    SetFileTime(h, 0, 0, &f);
    CloseHandle(h);
}

class PatchEntryTest : public ArchiveTest {
protected:
    Versions v;
};

// This build decodes, bit for bit, what qz2 on Linux codes.
TEST(SectionModelTest, GivesTheSameBytesAsEveryOtherBuild)
{
    ExpectSectionModelGolden();
}

TEST_F(PatchEntryTest, PlansByTheTargetsContents)
{
    const Bytes other = NoiseBytes(300000, 9);
    struct Case {
        const char* label;
        bool whole;           // the archive has the whole entry beside the delta
        const Bytes* target;  // 0: no target
        int plan;
    } cases[] = {
        { "old version", false, &v.Old, DeltaPlanPatch },
        { "new version", false, &v.New, DeltaPlanCurrent },
        { "another file", false, &other, DeltaPlanUnmatched },
        { "no file", false, 0, DeltaPlanUnmatched },
        { "another file, whole entry there", true, &other, DeltaPlanWhole },
        { "no file, whole entry there", true, 0, DeltaPlanWhole },
        { "old version, whole entry there", true, &v.Old, DeltaPlanPatch },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<FixtureEntry> entries = { Entry("?1?game.pak", Delta(v.Old, v.New)) };
        if (c.whole)
            entries.push_back(Entry("game.pak", v.New));
        OpenPayload(BuildImage(entries, ArchiveFlagCompressed));
        std::string target = Path("game.pak");
        DeleteFileA(target.c_str());
        if (c.target) {
            ASSERT_TRUE(WriteBytes(target, *c.target));
        }
        MessageBoxRecorder boxes;
        DeltaPlan plan;
        EXPECT_EQ(c.plan, PlanDeltaEntry("game.pak", target.c_str(), &plan));
        if (c.plan == DeltaPlanPatch) {
            EXPECT_STREQ("?1?game.pak", plan.Entry);
        }
        ExpectUpdaterErrors(boxes, {});
    }
}

TEST_F(PatchEntryTest, NoDeltaAndDamagedDeltas)
{
    Bytes flagged = Delta(v.Old, v.New);
    DeltaHeader header;
    ASSERT_EQ(1, ReadDeltaHeader(flagged.data(), flagged.size(), &header));
    flagged[header.Length] |= 16;   // the first block's flags
    Bytes compressed = Delta(v.Old, v.New);
    FixtureEntry packed = Entry("?0?game.pak", compressed);
    packed.Compress = true;
    std::string target = Path("game.pak");
    ASSERT_TRUE(WriteBytes(target, v.Old));
    struct Case {
        const char* label;
        FixtureEntry entry;
        int plan;
    } cases[] = {
        { "no delta of it", Entry("?0?other.pak", Delta(v.Old, v.New)), DeltaPlanNone },
        { "a block with an unknown flag", Entry("?0?game.pak", flagged), DeltaPlanFailed },
        { "a delta stored compressed", packed, DeltaPlanFailed },
        { "no delta at all", Entry("?0?game.pak", NoiseBytes(500, 2)), DeltaPlanFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenPayload(BuildImage({ c.entry }, ArchiveFlagCompressed));
        MessageBoxRecorder boxes;
        DeltaPlan plan;
        EXPECT_EQ(c.plan, PlanDeltaEntry("game.pak", target.c_str(), &plan));
        ExpectUpdaterErrors(boxes, c.plan == DeltaPlanFailed ? std::vector<std::string>{ "RESOURCE READ ERROR" }
                                                             : std::vector<std::string>{});
        EXPECT_EQ(v.Old, ReadBytes(target));
    }
}

TEST_F(PatchEntryTest, PatchesToTheNewFileWithItsTime)
{
    OpenPayload(BuildImage({ Entry("?0?game.pak", Delta(v.Old, v.New)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak");
    ASSERT_TRUE(WriteBytes(target, v.Old));
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
    MessageBoxRecorder boxes;
    EXPECT_EQ(1, PatchArchiveEntry("?0?game.pak", target.c_str(), 0));
    ExpectUpdaterErrors(boxes, {});
    EXPECT_EQ(v.New, ReadBytes(target));
    EXPECT_EQ(NewTime, WriteTime(target));
    EXPECT_EQ(std::vector<std::string>{ "game.pak" }, FolderNames(folder_));
}

// Writes that take their time, so that a block still being written when
// the next one is made in the same buffer would show.
BOOL WINAPI SlowWriteFile(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    Sleep(2);
    return WriteFile(file, bytes, length, written, overlapped);
}

struct SlowWrites {
    decltype(SystemFunctions.WriteFile) Saved = SystemFunctions.WriteFile;
    SlowWrites() { SystemFunctions.WriteFile = SlowWriteFile; }
    ~SlowWrites() { SystemFunctions.WriteFile = Saved; }
};

// A file of several blocks: each block is written on the writer's thread,
// the next one is made in the same buffer only after that, and every one
// comes out whole.
TEST_F(PatchEntryTest, PatchesAFileOfSeveralBlocks)
{
    Bytes old = NoiseBytes(3 * DeltaBlockSize + DeltaBlockSize / 2, 3);
    Bytes now = old;
    for (size_t at : { 1000u, DeltaBlockSize + 5000u, 2 * DeltaBlockSize + 7000u, 3 * DeltaBlockSize + 9000u })
        memcpy(&now[at], "changed", 7);
    now.insert(now.begin() + DeltaBlockSize + DeltaBlockSize / 3, 1000, 'i');
    OpenPayload(BuildImage({ Entry("?0?game.pak", Delta(old, now)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak");
    ASSERT_TRUE(WriteBytes(target, old));
    MessageBoxRecorder boxes;
    uint64_t written = ContentBytes();
    SlowWrites slow;
    EXPECT_EQ(1, PatchArchiveEntry("?0?game.pak", target.c_str(), 0));
    ExpectUpdaterErrors(boxes, {});
    EXPECT_EQ(now.size(), ContentBytes() - written);
    EXPECT_TRUE(ReadBytes(target) == now);
}

// Reads made on the test's own thread (hashing ahead reads on a thread of its own).
DWORD TestThread;
int OwnReads;

BOOL WINAPI CountingReadFile(HANDLE file, LPVOID to, DWORD length, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (GetCurrentThreadId() == TestThread)
        OwnReads++;
    return ReadFile(file, to, length, read, overlapped);
}

struct CountedReads {
    decltype(SystemFunctions.ReadFile) Saved = SystemFunctions.ReadFile;
    CountedReads()
    {
        TestThread = GetCurrentThreadId();
        OwnReads = 0;
        SystemFunctions.ReadFile = CountingReadFile;
    }
    ~CountedReads() { SystemFunctions.ReadFile = Saved; }
};

// A target hashed ahead: its plan takes that digest without reading the file
// while it is the file that was hashed (its hashing counted once), and reads
// it again once it has been written since, even with its size and last-write
// time as they were. A file no delta names is not hashed.
TEST_F(PatchEntryTest, TakesTheDigestHashedAheadWhileTheFileStaysTheSame)
{
    OpenPayload(BuildImage({ Entry("?0?game.pak", Delta(v.Old, v.New)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak"), other = Path("other.pak");
    ASSERT_TRUE(WriteBytes(target, v.Old));
    ASSERT_TRUE(WriteBytes(other, v.Old));
    SetWriteTime(target, FixtureTime);
    const char* names[] = { "other.pak", "game.pak" };
    const char* targets[] = { other.c_str(), target.c_str() };
    uint64_t hashed = HashedBytes();
    BeginHashingTargets(names, targets, 2);
    FinishHashingTargets();
    EXPECT_EQ(v.Old.size(), HashedBytes() - hashed);
    CountedReads reads;
    DeltaPlan plan;
    EXPECT_EQ(DeltaPlanPatch, PlanDeltaEntry("game.pak", target.c_str(), &plan));
    EXPECT_EQ(0, OwnReads);
    EXPECT_EQ(v.Old.size(), HashedBytes() - hashed);

    Bytes modded = v.Old;
    modded[100] ^= 1;
    Sleep(20);
    ASSERT_TRUE(WriteBytes(target, modded));
    SetWriteTime(target, FixtureTime);
    EXPECT_EQ(DeltaPlanUnmatched, PlanDeltaEntry("game.pak", target.c_str(), &plan));
    EXPECT_LT(0, OwnReads);
    StopHashingTargets();
}

// A patched file moves the run's progress: its hashing as hashed bytes, its
// new bytes (or, left alone as newer, its new size) as content bytes, the
// amounts that DeltaWork foresees.
TEST_F(PatchEntryTest, PlanningAndPatchingCountTheirBytes)
{
    Bytes grown = v.New;
    grown.insert(grown.end(), 5000, 'x');
    OpenPayload(BuildImage({ Entry("?0?game.pak", Delta(v.Old, grown)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak");
    uint64_t hashBytes = 1, newBytes = 1;
    EXPECT_EQ(0, DeltaWork("other.pak", target.c_str(), &hashBytes, &newBytes));
    EXPECT_EQ(0u, hashBytes + newBytes);
    ASSERT_TRUE(WriteBytes(target, NoiseBytes(1000, 2)));
    EXPECT_EQ(1, DeltaWork("game.pak", target.c_str(), &hashBytes, &newBytes));
    EXPECT_EQ(0u, hashBytes);                       // a size no delta knows: not hashed
    EXPECT_EQ(grown.size(), newBytes);
    for (int newerOnly : { 0, 1 }) {
        ASSERT_TRUE(WriteBytes(target, v.Old));
        if (newerOnly)
            SetWriteTime(target, NewTime + 1);
        EXPECT_EQ(1, DeltaWork("game.pak", target.c_str(), &hashBytes, &newBytes));
        EXPECT_EQ(v.Old.size(), hashBytes);
        uint64_t hashed = HashedBytes(), written = ContentBytes();
        DeltaPlan plan;
        ASSERT_EQ(DeltaPlanPatch, PlanDeltaEntry("game.pak", target.c_str(), &plan));
        EXPECT_EQ(hashBytes, HashedBytes() - hashed);
        EXPECT_EQ(1, PatchArchiveEntry(plan.Entry, target.c_str(), newerOnly));
        EXPECT_EQ(newBytes, ContentBytes() - written) << newerOnly;
        EXPECT_EQ(newerOnly ? v.Old : grown, ReadBytes(target));
    }
}

TEST_F(PatchEntryTest, NewerTargetIsLeftAloneUnderNewerOnly)
{
    OpenPayload(BuildImage({ Entry("?0?game.pak", Delta(v.Old, v.New)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak");
    for (uint64_t t : { NewTime + 1, NewTime - 1 }) {
        ASSERT_TRUE(WriteBytes(target, v.Old));
        SetWriteTime(target, t);
        MessageBoxRecorder boxes;
        EXPECT_EQ(1, PatchArchiveEntry("?0?game.pak", target.c_str(), 1));
        ExpectUpdaterErrors(boxes, {});
        EXPECT_EQ(t > NewTime ? v.Old : v.New, ReadBytes(target)) << t;
    }
}

TEST_F(PatchEntryTest, ResultThatIsNotTheNewFileIsNeverPlaced)
{
    OpenPayload(BuildImage({ Entry("?0?game.pak", Delta(v.Old, v.New, false)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak");
    ASSERT_TRUE(WriteBytes(target, v.Old));
    SetWriteTime(target, FixtureTime);
    MessageBoxRecorder boxes;
    EXPECT_EQ(0, PatchArchiveEntry("?0?game.pak", target.c_str(), 0));
    ExpectUpdaterErrors(boxes,
                        { AnsiToUtf8("アップデートのデータ「game.pak」が壊れています。\rアップデートをもう一度ダウンロードして下さい") });
    EXPECT_EQ(v.Old, ReadBytes(target));
    EXPECT_EQ(FixtureTime, WriteTime(target));
    EXPECT_EQ(std::vector<std::string>{ "game.pak" }, FolderNames(folder_));   // no temporary file left
}

} // namespace
