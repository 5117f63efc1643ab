// Delta entries in the update run: PatchTarget's result, time, attributes
// and refusals, and the targets' digests (TargetDigest, hashed ahead).
#include <string.h>

#include "archive/archive_fixture.h"
#include "archive/delta/delta_format.h"
#include "archive/delta/apply_delta.h"
#include "archive/win32/entry_lookup.h"
#include "archive/win32/patching.h"
#include "archive/win32/target_hashes.h"
#include "archive/format/format.h"
#include "archive/format/sha256.h"
#include "archive/win32/run_progress.h"
#include "startup/system_functions.h"
#include "startup/updater_state.h"
#include "support/files.h"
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

FixtureEntry Entry(const std::string& name, const Bytes& contents)
{
    FixtureEntry e;
    e.Name = name;
    e.Contents = contents;
    e.Timestamp = NewTime;
    return e;
}

class PatchEntryTest : public ArchiveTest {
protected:
    Versions v;

    // Patches target with the archive's entry deltaName.
    int Patch(const char* deltaName, const std::string& target)
    {
        LocatedEntry found;
        if (LocateArchiveEntry(deltaName, &found) != EntryFound)
            return -1;
        return PatchTarget(found.Entry, found.Stored, target.c_str());
    }
};

// This build decodes, bit for bit, what qz2 on Linux codes.
TEST(SectionModelTest, GivesTheSameBytesAsEveryOtherBuild)
{
    ExpectSectionModelGolden();
}

// The new file takes the old one's place with the delta's time; a
// read-only target loses the attribute with it. Nothing is shown.
TEST_F(PatchEntryTest, PatchesToTheNewFileWithItsTime)
{
    OpenPayload(BuildImage({ Entry("?0?game.pak", DeltaOf(v.Old, v.New)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak");
    ASSERT_TRUE(WriteBytes(target, v.Old));
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
    MessageBoxRecorder boxes;
    EXPECT_EQ(PatchPlaced, Patch("?0?game.pak", target));
    ExpectUpdaterErrors(boxes, {});
    EXPECT_EQ(v.New, ReadBytes(target));
    EXPECT_EQ(NewTime, WriteTime(target));
    EXPECT_EQ(0u, GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY);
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
// comes out whole; its new bytes count as content bytes.
TEST_F(PatchEntryTest, PatchesAFileOfSeveralBlocks)
{
    Bytes old = NoiseBytes(3 * DeltaBlockSize + DeltaBlockSize / 2, 3);
    Bytes now = old;
    for (size_t at : { 1000u, DeltaBlockSize + 5000u, 2 * DeltaBlockSize + 7000u, 3 * DeltaBlockSize + 9000u })
        memcpy(&now[at], "changed", 7);
    now.insert(now.begin() + DeltaBlockSize + DeltaBlockSize / 3, 1000, 'i');
    OpenPayload(BuildImage({ Entry("?0?game.pak", DeltaOf(old, now)) }, ArchiveFlagCompressed));
    std::string target = Path("game.pak");
    ASSERT_TRUE(WriteBytes(target, old));
    uint64_t written = ContentBytes();
    SlowWrites slow;
    EXPECT_EQ(PatchPlaced, Patch("?0?game.pak", target));
    EXPECT_EQ(now.size(), ContentBytes() - written);
    EXPECT_TRUE(ReadBytes(target) == now);
}

// What fails leaves the target exactly as it was, read-only attribute and
// time included, and no file beside it: a result that is not the new file
// (the delta's new digest is wrong), and a target that cannot be read
// (held open by another program without sharing).
TEST_F(PatchEntryTest, FailedPatchLeavesTheTargetAsItWas)
{
    struct Case {
        const char* label;
        bool rightDigest;
        bool heldOpen;
        int result;
    } cases[] = {
        { "not the new file", false, false, PatchNotNewFile },
        { "held open", true, true, PatchNotWritten },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenPayload(BuildImage({ Entry("?0?game.pak", DeltaOf(v.Old, v.New, !c.rightDigest)) }, ArchiveFlagCompressed));
        std::string target = Path("game.pak");
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(WriteBytes(target, v.Old));
        ASSERT_TRUE(SetWriteTime(target, FixtureTime));
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
        HANDLE held = c.heldOpen ? CreateFileA(target.c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0)
                                 : INVALID_HANDLE_VALUE;
        MessageBoxRecorder boxes;
        EXPECT_EQ(c.result, Patch("?0?game.pak", target));
        ExpectUpdaterErrors(boxes, {});
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(v.Old, ReadBytes(target));
        EXPECT_EQ(FixtureTime, WriteTime(target));
        EXPECT_NE(0u, GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(std::vector<std::string>{ "game.pak" }, FolderNames(folder_));
    }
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

// A target hashed ahead: its digest is taken without reading the file while
// it is the file that was hashed (its hashing counted once), and read again
// once it has been written since, even with its size and last-write time as
// they were. A size other than the file's gives no digest.
TEST_F(PatchEntryTest, TakesTheDigestHashedAheadWhileTheFileStaysTheSame)
{
    std::string target = Path("game.pak"), other = Path("other.pak");
    ASSERT_TRUE(WriteBytes(target, v.Old));
    ASSERT_TRUE(WriteBytes(other, v.New));
    ASSERT_TRUE(SetWriteTime(target, FixtureTime));
    const char* targets[] = { other.c_str(), target.c_str() };
    uint64_t hashed = HashedBytes();
    BeginHashingTargets(targets, 2);
    CountedReads reads;
    unsigned char digest[Sha256Size], expected[Sha256Size];
    ASSERT_EQ(1, TargetDigest(target.c_str(), v.Old.size(), digest));
    EXPECT_EQ(0, OwnReads);
    Sha256Of(v.Old.data(), v.Old.size(), expected);
    EXPECT_EQ(0, memcmp(expected, digest, Sha256Size));
    EXPECT_EQ(v.Old.size() + v.New.size(), HashedBytes() - hashed);
    EXPECT_EQ(0, TargetDigest(target.c_str(), v.Old.size() + 1, digest));

    Bytes modded = v.Old;
    modded[100] ^= 1;
    Sleep(20);
    ASSERT_TRUE(WriteBytes(target, modded));
    ASSERT_TRUE(SetWriteTime(target, FixtureTime));
    ASSERT_EQ(1, TargetDigest(target.c_str(), v.Old.size(), digest));
    EXPECT_LT(0, OwnReads);
    Sha256Of(modded.data(), modded.size(), expected);
    EXPECT_EQ(0, memcmp(expected, digest, Sha256Size));
    StopHashingTargets();
}

} // namespace
