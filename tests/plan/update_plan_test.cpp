// The update plan as tables, over an in-memory folder and archive: every
// mode against every kind of target, with deltas, a whole entry or both,
// overwrite-only on and off; then entries that meet the same target, damaged
// entries and deltas, and what the run reads and writes for each plan.
// Built natively and in both Windows trees.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "archive/delta/apply_delta.h"
#include "archive/format/sha256.h"
#include "support/archive_images.h"
#include "wizard/plan/update_plan.h"

namespace {

const uint64_t EntryTime = 130000000000000000ull;

std::string Lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// ---- The folder ----

struct FakeFile {
    int Kind = PlanFile;
    int ReadOnly = 0;
    Bytes Data;
    uint64_t Time = EntryTime - 10000000;   // a second before the entries' time
    bool Unreadable = false;
};

struct FakeFolder {
    std::map<std::string, FakeFile> Files;   // by lower-case path
    int Digests = 0;                         // files hashed
};

void Look(void* context, const char* path, PlanFileState* state)
{
    FakeFolder* folder = static_cast<FakeFolder*>(context);
    memset(state, 0, sizeof *state);
    auto f = folder->Files.find(Lower(path));
    if (f == folder->Files.end())
        return;
    state->Kind = f->second.Kind;
    state->ReadOnly = f->second.ReadOnly;
    state->Size = f->second.Data.size();
    state->LastWrite = f->second.Time;
}

int Digest(void* context, const char* path, uint64_t size, unsigned char digest[DeltaDigestSize])
{
    FakeFolder* folder = static_cast<FakeFolder*>(context);
    folder->Digests++;
    auto f = folder->Files.find(Lower(path));
    if (f == folder->Files.end() || f->second.Unreadable || f->second.Data.size() != size)
        return 0;
    return Sha256Of(f->second.Data.data(), f->second.Data.size(), digest);
}

int SameFile(void*, const char* a, const char* b)
{
    return Lower(a) == Lower(b);
}

// ---- The archive ----

struct FakeEntry {
    ArchiveEntry Record;
    Bytes Stored;
    bool Damaged;
};

struct FakeArchive {
    std::deque<FakeEntry> Entries;

    void Add(const std::string& name, const Bytes& stored, uint64_t expanded, bool damaged = false,
             unsigned char compression = 0)
    {
        FakeEntry e = {};
        strcpy(e.Record.Name, name.c_str());
        e.Record.Compression = compression;
        WriteLE64(e.Record.Timestamp, EntryTime);
        WriteLE32(e.Record.ExpandedSize, (uint32_t)expanded);
        WriteLE32(e.Record.StoredSize, (uint32_t)stored.size());
        e.Stored = stored;
        e.Damaged = damaged;
        Entries.push_back(e);
    }
    void AddWhole(const std::string& name, const Bytes& contents) { Add(name, contents, contents.size()); }
};

int Find(void* context, const char* name, FoundEntry* found)
{
    for (const FakeEntry& e : static_cast<FakeArchive*>(context)->Entries) {
        if (Lower(e.Record.Name) != Lower(name))
            continue;
        if (e.Damaged)
            return PlanEntryDamaged;
        found->Record = &e.Record;
        found->Stored = e.Stored.data();
        return PlanEntryFound;
    }
    return PlanEntryMissing;
}

// Three versions of game.pak: v1 and v2 released, v3 the update's.
struct Versions {
    Bytes V1 = NoiseBytes(40000, 1), V2, V3, Neither;
    Versions()
    {
        V2 = V1;
        memcpy(&V2[20000], "version two", 11);
        V3 = V2;
        V3.insert(V3.begin() + 30000, 500, 'x');
        Neither = V1;                       // the size of v1, other contents
        Neither[100] ^= 1;
    }
};
const Versions& V()
{
    static Versions v;
    return v;
}

enum ArchiveKind { WholeOnly, DeltasOnly, DeltasAndWhole };

void FillArchive(FakeArchive* archive, int kind, const std::string& name = "game.pak")
{
    if (kind != WholeOnly) {
        archive->Add("?1?" + name, DeltaOf(V().V1, V().V3), 0);
        archive->Add("?2?" + name, DeltaOf(V().V2, V().V3), 0);
    }
    if (kind != DeltasOnly)
        archive->AddWhole(name, V().V3);
}

const char InstPath[] = "C:\\Games\\Sample";
const char DataPath[] = "C:\\Users\\Player\\Saves";

struct Planner {
    FakeFolder Folder;
    FakeArchive Archive;
    std::vector<UpdateEntry> Entries;
    int OverwriteOnly = 0;
    std::string DataFolder;
    UpdatePlan Plan;

    void Entry(int mode, const char* path)
    {
        UpdateEntry e = {};
        e.Mode = mode;
        strcpy(e.Path, path);
        const char* slash = strrchr(path, '\\');
        e.NameOffset = slash ? (int32_t)(slash - path + 1) : 0;
        Entries.push_back(e);
    }
    FakeFile& File(int mode, const std::string& path, const Bytes& data)
    {
        FakeFile& f = Folder.Files[Lower(std::string(mode == Data ? DataPath : InstPath) + "\\" + path)];
        f.Data = data;
        return f;
    }
    PlanFileSystem Files() { return { &Folder, Look, Digest, SameFile }; }
    void Survey()
    {
        UpdatePlanInput input = { Entries.data(), (int32_t)Entries.size(), InstPath, DataPath, DataFolder.c_str(),
                                  OverwriteOnly };
        PlanFileSystem files = Files();
        PlanArchive archive = { &Archive, Find };
        SurveyUpdatePlan(&input, &files, &archive, &Plan);
    }
    void Make()
    {
        Survey();
        PlanFileSystem files = Files();
        SettleUpdatePlan(&Plan, &files);
        static DeltaBuffers buffers;
        CheckPlannedDeltas(&Plan, &buffers);
    }
};

// The plan's action in short: W write, P1/P2 patch from that version, L
// leave (already new), LL leave (later, "u"), S skip, D rewrite data, F fail
// in turn, X stop before anything is written.
std::string Short(const PlannedEntry& p)
{
    switch (p.Action) {
    case PlanWrite: return "W";
    case PlanPatch: return "P" + std::to_string(p.Deltas[p.Patch].Version);
    case PlanLeave: return p.Reason == PlanLaterFile ? "LL" : "L";
    case PlanSkip: return "S";
    case PlanRewriteData: return "D";
    case PlanFail: return "F";
    case PlanStop: return "X";
    default: return "?";
    }
}

enum TargetKind { Absent, Folder, OldV1, OldV2, AlreadyNew, NeitherVersion, LaterV1, ReadOnlyV1 };

void Place(Planner* planner, int mode, int target)
{
    const Versions& v = V();
    switch (target) {
    case Absent:
        break;
    case Folder:
        planner->File(mode, "game.pak", {}).Kind = PlanFolder;
        break;
    case OldV1:
        planner->File(mode, "game.pak", v.V1);
        break;
    case OldV2:
        planner->File(mode, "game.pak", v.V2);
        break;
    case AlreadyNew:
        planner->File(mode, "game.pak", v.V3);
        break;
    case NeitherVersion:
        planner->File(mode, "game.pak", v.Neither);
        break;
    case LaterV1:
        planner->File(mode, "game.pak", v.V1).Time = EntryTime + 10000000;
        break;
    case ReadOnlyV1:
        planner->File(mode, "game.pak", v.V1).ReadOnly = 1;
        break;
    }
}

TEST(UpdatePlanTest, EveryModeAgainstEveryTarget)
{
    const int modes[4] = { Plain, Newer, Data, Existing };
    struct Row {
        const char* label;
        int target;
        int archive;
        const char* expected[4];   // modes plain, "u", "d", "o", overwrite-only off
    } rows[] = {
        { "absent, whole", Absent, WholeOnly, { "W", "W", "W", "S" } },
        { "folder, whole", Folder, WholeOnly, { "F", "F", "F", "S" } },
        { "v1, whole", OldV1, WholeOnly, { "W", "W", "D", "W" } },
        { "v2, whole", OldV2, WholeOnly, { "W", "W", "D", "W" } },
        { "v3, whole", AlreadyNew, WholeOnly, { "W", "W", "D", "W" } },
        { "neither, whole", NeitherVersion, WholeOnly, { "W", "W", "D", "W" } },
        { "later, whole", LaterV1, WholeOnly, { "W", "LL", "D", "W" } },
        { "read-only, whole", ReadOnlyV1, WholeOnly, { "W", "W", "D", "W" } },

        { "absent, deltas", Absent, DeltasOnly, { "X", "X", "F", "S" } },
        { "folder, deltas", Folder, DeltasOnly, { "X", "X", "F", "S" } },
        { "v1, deltas", OldV1, DeltasOnly, { "P1", "P1", "D", "P1" } },
        { "v2, deltas", OldV2, DeltasOnly, { "P2", "P2", "D", "P2" } },
        { "v3, deltas", AlreadyNew, DeltasOnly, { "L", "L", "D", "L" } },
        { "neither, deltas", NeitherVersion, DeltasOnly, { "X", "X", "D", "X" } },
        { "later, deltas", LaterV1, DeltasOnly, { "P1", "LL", "D", "P1" } },
        { "read-only, deltas", ReadOnlyV1, DeltasOnly, { "P1", "P1", "D", "P1" } },

        { "absent, both", Absent, DeltasAndWhole, { "W", "W", "W", "S" } },
        { "folder, both", Folder, DeltasAndWhole, { "F", "F", "F", "S" } },
        { "v1, both", OldV1, DeltasAndWhole, { "P1", "P1", "D", "P1" } },
        { "v2, both", OldV2, DeltasAndWhole, { "P2", "P2", "D", "P2" } },
        { "v3, both", AlreadyNew, DeltasAndWhole, { "L", "L", "D", "L" } },
        { "neither, both", NeitherVersion, DeltasAndWhole, { "W", "W", "D", "W" } },
        { "later, both", LaterV1, DeltasAndWhole, { "P1", "LL", "D", "P1" } },
        { "read-only, both", ReadOnlyV1, DeltasAndWhole, { "P1", "P1", "D", "P1" } },
    };
    for (const Row& row : rows) {
        for (int m = 0; m < 4; m++) {
            for (int overwriteOnly : { 0, 1 }) {
                SCOPED_TRACE(std::string(row.label) + ", mode " + "pudo"[m] + ", overwrite-only " +
                             std::to_string(overwriteOnly));
                Planner planner;
                FillArchive(&planner.Archive, row.archive);
                Place(&planner, modes[m], row.target);
                planner.OverwriteOnly = overwriteOnly;
                planner.Entry(modes[m], "game.pak");
                planner.Make();
                ASSERT_EQ(1, planner.Plan.Count);
                const PlannedEntry& p = planner.Plan.Entries[0];
                // Overwrite-only skips what is not a file, and changes nothing else.
                std::string expected = row.expected[m];
                if (overwriteOnly && (row.target == Absent || row.target == Folder))
                    expected = "S";
                EXPECT_EQ(expected, Short(p));
                EXPECT_STREQ(modes[m] == Data ? "C:\\Users\\Player\\Saves\\game.pak" : "C:\\Games\\Sample\\game.pak",
                             p.Target);
                // The target is hashed only where deltas are to tell its version.
                bool hashes = row.archive != WholeOnly && modes[m] != Data &&
                              (expected[0] == 'P' || expected == "L" || row.target == NeitherVersion);
                EXPECT_EQ(hashes ? 1 : 0, planner.Folder.Digests);
                if (expected == "X") {
                    EXPECT_EQ(PlanUnmatched, p.Reason);
                    EXPECT_EQ(0, FirstPlanStop(&planner.Plan));
                }
                if (expected == "F") {
                    EXPECT_EQ(row.archive == DeltasOnly ? PlanEntryNotThere : PlanFolderInTheWay, p.Reason);
                }
            }
        }
    }
}

// Entries in order over the same file (names compared as the platform
// does): a later entry plans over what the earlier one leaves, without
// hashing it again.
TEST(UpdatePlanTest, LaterEntriesSeeWhatEarlierOnesLeave)
{
    struct Case {
        const char* label;
        int first, second;
        const char* secondPath;
        int archive;
        const char* expected;     // both entries' actions
        int digests;
    } cases[] = {
        { "u after a plain entry of the later file", Plain, Newer, "GAME.PAK", WholeOnly, "W W", 0 },
        { "a patched file patched again", Plain, Plain, "Game.Pak", DeltasOnly, "P1 L", 1 },
        { "u over a patched file", Plain, Newer, "game.pak", DeltasAndWhole, "P1 L", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Planner planner;
        FillArchive(&planner.Archive, c.archive);
        planner.File(Plain, "game.pak", V().V1).Time = EntryTime + 10000000;
        planner.Entry(c.first, "game.pak");
        planner.Entry(c.second, c.secondPath);
        planner.Make();
        ASSERT_EQ(2, planner.Plan.Count);
        EXPECT_EQ(c.expected, Short(planner.Plan.Entries[0]) + " " + Short(planner.Plan.Entries[1]));
        EXPECT_EQ(c.digests, planner.Folder.Digests);
    }
}

// What stops the run before it writes anything: a damaged whole entry or
// delta, a delta stored compressed or whose block cannot be read, a target
// that cannot be hashed with no whole entry. An entry whose file is skipped
// or kept as data never looks at a damaged entry.
TEST(UpdatePlanTest, DamageStopsTheRunOnlyWhereTheEntryIsRead)
{
    const Bytes good = DeltaOf(V().V1, V().V3);
    DeltaHeader header;
    ASSERT_EQ(1, ReadDeltaHeader(good.data(), good.size(), &header));
    Bytes flagged = good;
    flagged[header.Length] |= 128;   // the first block's flags: one that no block has
    struct Case {
        const char* label;
        int mode;
        int overwriteOnly;
        bool file;
        bool unreadable;
        int setup;   // 0 damaged whole, 1 damaged delta record, 2 compressed delta, 3 bad block, 4 not a delta, 5 none
        const char* expected;
        int reason;
    } cases[] = {
        { "damaged whole entry", Plain, 0, true, false, 0, "X", PlanEntryBroken },
        { "damaged whole entry, file absent", Plain, 0, false, false, 0, "X", PlanEntryBroken },
        { "damaged whole entry, skipped", Existing, 0, false, false, 0, "S", PlanAbsent },
        { "damaged whole entry, overwrite-only", Plain, 1, false, false, 0, "S", PlanAbsent },
        { "damaged whole entry, data kept", Data, 0, true, false, 0, "D", PlanDataKept },
        { "delta outside the archive", Plain, 0, true, false, 1, "X", PlanDeltaBroken },
        { "delta stored compressed", Plain, 0, true, false, 2, "X", PlanDeltaBroken },
        { "a block with an unknown flag", Plain, 0, true, false, 3, "X", PlanDeltaBroken },
        { "no delta at all", Plain, 0, true, false, 4, "X", PlanDeltaBroken },
        { "target cannot be hashed, no whole entry", Plain, 0, true, true, 5, "X", PlanUnmatched },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Planner planner;
        if (c.setup == 0)
            planner.Archive.Add("game.pak", V().V3, V().V3.size(), true);
        if (c.setup == 1)
            planner.Archive.Add("?1?game.pak", good, 0, true);
        if (c.setup == 2)
            planner.Archive.Add("?1?game.pak", good, good.size() * 2, false, 2);
        if (c.setup == 3)
            planner.Archive.Add("?1?game.pak", flagged, 0);
        if (c.setup == 4)
            planner.Archive.Add("?1?game.pak", NoiseBytes(500, 2), 0);
        if (c.setup == 5)
            planner.Archive.Add("?1?game.pak", good, 0);
        if (c.file)
            planner.File(c.mode, "game.pak", V().V1).Unreadable = c.unreadable;
        planner.OverwriteOnly = c.overwriteOnly;
        planner.Entry(c.mode, "game.pak");
        planner.Make();
        EXPECT_EQ(c.expected, Short(planner.Plan.Entries[0]));
        EXPECT_EQ(c.reason, planner.Plan.Entries[0].Reason);
        EXPECT_EQ(c.expected[0] == 'X' ? 0 : -1, FirstPlanStop(&planner.Plan));
    }
}

// A stop anywhere is found before the first write, after entries that would
// have been written; a failure in turn (no such entry) is not a stop.
TEST(UpdatePlanTest, FirstStopAfterOtherEntries)
{
    Planner planner;
    planner.Archive.AddWhole("a.dat", V().V1);
    FillArchive(&planner.Archive, DeltasOnly);
    planner.File(Plain, "game.pak", V().Neither);
    planner.Entry(Plain, "a.dat");
    planner.Entry(Plain, "missing.dat");
    planner.Entry(Plain, "game.pak");
    planner.Make();
    EXPECT_EQ("W", Short(planner.Plan.Entries[0]));
    EXPECT_EQ("F", Short(planner.Plan.Entries[1]));
    EXPECT_EQ(PlanEntryNotThere, planner.Plan.Entries[1].Reason);
    EXPECT_EQ(2, FirstPlanStop(&planner.Plan));
}

// Targets: base folder, DataFolder and the entry's path; one that does not
// fit a path fails in its turn, with the folder still known where it fits.
TEST(UpdatePlanTest, TargetsJoinBaseFolderDataFolderAndPath)
{
    Planner planner;
    planner.DataFolder = "Data";
    planner.Archive.AddWhole("a.dat", V().V1);
    planner.Entry(Plain, "sub\\a.dat");
    planner.Entry(Data, "a.dat");
    planner.Survey();
    EXPECT_STREQ("C:\\Games\\Sample\\Data\\sub\\a.dat", planner.Plan.Entries[0].Target);
    EXPECT_EQ((int)strlen("C:\\Games\\Sample\\Data"), planner.Plan.Entries[0].FolderLength);
    EXPECT_STREQ("C:\\Users\\Player\\Saves\\Data\\a.dat", planner.Plan.Entries[1].Target);

    Planner deep;
    deep.DataFolder = std::string(900, 'f');
    deep.Entry(Plain, std::string(200, 'p').c_str());
    deep.Survey();
    EXPECT_EQ("F", Short(deep.Plan.Entries[0]));
    EXPECT_EQ(PlanTargetTooLong, deep.Plan.Entries[0].Reason);
    EXPECT_EQ((int)strlen(InstPath) + 1 + 900, deep.Plan.Entries[0].FolderLength);
}

// What the run reads of the archive for each plan (their digests are
// checked before anything is written) and writes.
TEST(UpdatePlanTest, EntriesReadAndBytesWritten)
{
    Planner planner;
    FillArchive(&planner.Archive, DeltasAndWhole);
    planner.Archive.AddWhole("later.dat", V().V1);
    planner.File(Plain, "game.pak", V().V2);
    planner.File(Plain, "later.dat", V().V1).Time = EntryTime + 1;
    planner.File(Data, "save.dat", V().V2);
    planner.Entry(Plain, "game.pak");
    planner.Entry(Newer, "later.dat");
    planner.Entry(Existing, "absent.dat");
    planner.Entry(Data, "save.dat");
    planner.Survey();
    auto names = [&](int i) {
        FoundEntry found[1 + DeltaMostVersions];
        int n = PlanEntriesRead(&planner.Plan.Entries[i], found);
        std::string text;
        for (int k = 0; k < n; k++)
            text += std::string(k ? " " : "") + found[k].Record->Name;
        return text;
    };
    EXPECT_TRUE(PlanHashesTarget(&planner.Plan.Entries[0]));
    EXPECT_EQ("game.pak ?1?game.pak ?2?game.pak", names(0));     // pending: any of them
    EXPECT_EQ(V().V3.size(), PlannedWriteBytes(&planner.Plan.Entries[0]));
    EXPECT_EQ("later.dat", names(1));                             // left by the extraction, which checks it
    EXPECT_EQ(0u, PlannedWriteBytes(&planner.Plan.Entries[1]));
    EXPECT_EQ("", names(2));
    EXPECT_EQ("", names(3));
    EXPECT_EQ(V().V2.size(), PlannedWriteBytes(&planner.Plan.Entries[3]));
    PlanFileSystem files = planner.Files();
    SettleUpdatePlan(&planner.Plan, &files);
    EXPECT_EQ("P2", Short(planner.Plan.Entries[0]));
    EXPECT_EQ("game.pak ?2?game.pak", names(0));
}

} // namespace
