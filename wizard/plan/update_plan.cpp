// The update run's plan (wizard/plan/update_plan.h): portable.
#include "wizard/plan/update_plan.h"

#include <string.h>

#include "archive/delta/apply_delta.h"
#include "archive/format/layout.h"
#include "startup/join_path.h"

namespace {

// Where the entry's target lies: base folder, DataFolder, Path. FolderLength
// is 0 when not even the folder fits.
int PlaceTarget(const UpdatePlanInput* input, PlannedEntry* p)
{
    p->FolderLength = 0;
    p->Target[0] = 0;
    const char* base = p->Entry.Mode == Data ? input->DataPath : input->InstPath;
    if (strlen(base) >= PlanPathSize)
        return 0;
    strcpy(p->Target, base);
    if (!JoinPath(p->Target, PlanPathSize, input->DataFolder)) {
        p->Target[0] = 0;
        return 0;
    }
    p->FolderLength = (int32_t)strlen(p->Target);
    return JoinPath(p->Target, PlanPathSize, p->Entry.Path);
}

void Decide(PlannedEntry* p, int action, int reason)
{
    p->Action = action;
    p->Reason = reason;
}

const char* FileName(const PlannedEntry* p)
{
    return p->Entry.Path + p->Entry.NameOffset;
}

// The deltas "?0?name" to "?9?name" of the entry's file. 0 when one of them
// cannot be used: its bytes lie outside the archive, it is stored
// compressed or scrambled (a delta is applied where it lies), or its header
// is no delta's.
int FindDeltas(const PlanArchive* archive, PlannedEntry* p)
{
    p->DeltaCount = 0;
    for (int version = 0; version < DeltaMostVersions; version++) {
        char name[ArchiveNameSize];
        if (!DeltaEntryName(version, FileName(p), name, sizeof name))
            return 1;
        PlannedDelta& d = p->Deltas[p->DeltaCount];
        int found = archive->Find(archive->Context, name, &d.Entry);
        if (found == PlanEntryMissing)
            continue;
        if (found != PlanEntryFound)
            return 0;
        const ArchiveEntry* e = d.Entry.Record;
        if (IsEntryCompressed(e) || IsEntryScrambled(e) ||
            !ReadDeltaHeader(d.Entry.Stored, EntryStoredSize(e), &d.Header))
            return 0;
        d.Version = version;
        p->DeltaCount++;
    }
    return 1;
}

int SizeKnownToDeltas(const PlannedEntry* p, uint64_t size)
{
    for (int i = 0; i < p->DeltaCount; i++)
        if (size == p->Deltas[i].Header.NewSize || size == p->Deltas[i].Header.OldSize)
            return 1;
    return 0;
}

// A file of none of the versions the deltas are for: written whole where the
// archive has the whole entry, else the run cannot apply.
void DecideWithoutVersion(PlannedEntry* p)
{
    if (p->HasWhole)
        Decide(p, PlanWrite, PlanNoVersionMatches);
    else
        Decide(p, PlanStop, PlanUnmatched);
}

// The entry over what is at its target (Found), the whole entry and deltas
// found. Leaves PlanPending where the target's contents decide.
void DecideEntry(const UpdatePlan* plan, PlannedEntry* p, int whole)
{
    const PlanFileState& f = p->Found;
    const int mode = p->Entry.Mode;
    if ((plan->OverwriteOnly || mode == Existing) && f.Kind != PlanFile) {
        Decide(p, PlanSkip, PlanAbsent);
        return;
    }
    // A data file that is there keeps its contents; the archive is not
    // looked at. A folder in its place cannot be read back either.
    if (mode == Data && f.Kind == PlanFile) {
        Decide(p, PlanRewriteData, PlanDataKept);
        return;
    }
    if (whole == PlanEntryDamaged) {
        Decide(p, PlanStop, PlanEntryBroken);
        return;
    }
    if (p->DeltaCount == 0) {
        if (whole == PlanEntryMissing)
            Decide(p, PlanFail, PlanEntryNotThere);
        else if (f.Kind == PlanFolder)
            Decide(p, PlanFail, PlanFolderInTheWay);
        else if (mode == Newer && f.Kind == PlanFile && f.LastWrite > p->NewTime)
            Decide(p, PlanLeave, PlanLaterFile);
        else
            Decide(p, PlanWrite, PlanByMode);
        return;
    }
    // Deltas: the version of the file there decides.
    if (f.Kind == PlanFolder) {
        if (p->HasWhole)
            Decide(p, PlanFail, PlanFolderInTheWay);
        else
            Decide(p, PlanStop, PlanUnmatched);
        return;
    }
    if (mode == Newer && f.Kind == PlanFile && f.LastWrite > p->NewTime) {
        Decide(p, PlanLeave, PlanLaterFile);
        return;
    }
    if (f.Kind == PlanFile && p->WrittenBefore) {
        Decide(p, PlanLeave, PlanAlreadyNew);
        return;
    }
    if (f.Kind == PlanFile && SizeKnownToDeltas(p, f.Size)) {
        Decide(p, PlanPending, PlanWaitsForDigest);
        return;
    }
    DecideWithoutVersion(p);
}

// The target as the entry leaves it, for the entries after it.
void LeaveState(const PlannedEntry* p, PlanFileState* after, int32_t* written)
{
    switch (p->Action) {
    case PlanWrite:
    case PlanPatch:
    case PlanPending:   // patched, or left as the new version: either way the new file
        after->Kind = PlanFile;
        after->ReadOnly = 0;
        after->Size = p->NewSize;
        after->LastWrite = p->NewTime;
        *written = 1;
        break;
    case PlanRewriteData:
        // Written back now: later than any entry's time.
        after->LastWrite = UINT64_MAX;
        break;
    case PlanLeave:
        // A later file under "u" loses a read-only attribute (as extraction does).
        if (p->Reason == PlanLaterFile && p->HasWhole)
            after->ReadOnly = 0;
        break;
    default:
        break;
    }
}

} // namespace

void SurveyUpdatePlan(const UpdatePlanInput* input, const PlanFileSystem* files, const PlanArchive* archive,
                      UpdatePlan* plan)
{
    plan->Count = 0;
    plan->OverwriteOnly = input->OverwriteOnly;
    const int count = input->Count < PlanMostEntries ? input->Count : PlanMostEntries;
    for (int i = 0; i < count; i++) {
        PlannedEntry* p = &plan->Entries[plan->Count++];
        memset(p, 0, sizeof *p);
        p->Entry = input->Entries[i];
        p->Patch = -1;
        if (!PlaceTarget(input, p)) {
            Decide(p, PlanFail, PlanTargetTooLong);
            continue;
        }
        // What is there: as the last earlier entry of the same target leaves
        // it, or as the folder holds it.
        int earlier = -1;
        for (int j = i - 1; j >= 0 && earlier < 0; j--)
            if (plan->Entries[j].Target[0] && files->SameFile(files->Context, plan->Entries[j].Target, p->Target))
                earlier = j;
        if (earlier >= 0) {
            const PlannedEntry* e = &plan->Entries[earlier];
            p->Found = e->Found;
            p->WrittenBefore = e->WrittenBefore;
            LeaveState(e, &p->Found, &p->WrittenBefore);
        } else {
            files->Look(files->Context, p->Target, &p->Found);
        }

        int whole = PlanEntryMissing;
        if (p->Entry.Mode != Data || p->Found.Kind != PlanFile) {
            whole = archive->Find(archive->Context, FileName(p), &p->Whole);
            p->HasWhole = whole == PlanEntryFound;
            // Data files are never patched: they keep the player's contents.
            if (p->Entry.Mode != Data && !FindDeltas(archive, p)) {
                Decide(p, PlanStop, PlanDeltaBroken);
                continue;
            }
        }
        if (p->HasWhole) {
            p->NewSize = EntryExpandedSize(p->Whole.Record);
            p->NewTime = EntryTimestamp(p->Whole.Record);
        } else if (p->DeltaCount) {
            p->NewSize = p->Deltas[0].Header.NewSize;
            p->NewTime = EntryTimestamp(p->Deltas[0].Entry.Record);
        }
        DecideEntry(plan, p, whole);
    }
}

int PlanHashesTarget(const PlannedEntry* p)
{
    return p->Action == PlanPending;
}

void SettleUpdatePlan(UpdatePlan* plan, const PlanFileSystem* files)
{
    for (int i = 0; i < plan->Count; i++) {
        PlannedEntry* p = &plan->Entries[i];
        if (p->Action != PlanPending)
            continue;
        unsigned char digest[DeltaDigestSize];
        if (!files->Digest(files->Context, p->Target, p->Found.Size, digest)) {
            DecideWithoutVersion(p);
            continue;
        }
        p->Hashed = 1;
        Decide(p, PlanPending, PlanWaitsForDigest);
        for (int k = 0; k < p->DeltaCount && p->Action == PlanPending; k++) {
            const DeltaHeader& h = p->Deltas[k].Header;
            if (p->Found.Size == h.NewSize && memcmp(digest, h.NewDigest, DeltaDigestSize) == 0)
                Decide(p, PlanLeave, PlanAlreadyNew);
        }
        for (int k = 0; k < p->DeltaCount && p->Action == PlanPending; k++) {
            const DeltaHeader& h = p->Deltas[k].Header;
            if (p->Found.Size == h.OldSize && memcmp(digest, h.OldDigest, DeltaDigestSize) == 0) {
                Decide(p, PlanPatch, PlanOldVersion);
                p->Patch = k;
                p->NewSize = h.NewSize;
            }
        }
        if (p->Action == PlanPending)
            DecideWithoutVersion(p);
    }
}

int CheckPlannedDeltas(UpdatePlan* plan, DeltaBuffers* buffers)
{
    int sound = 1;
    for (int i = 0; i < plan->Count; i++) {
        PlannedEntry* p = &plan->Entries[i];
        if (p->Action != PlanPatch)
            continue;
        const FoundEntry& d = p->Deltas[p->Patch].Entry;
        if (CheckDelta(d.Stored, EntryStoredSize(d.Record), buffers) != DeltaSound) {
            Decide(p, PlanStop, PlanDeltaBroken);
            sound = 0;
        }
    }
    return sound;
}

int FirstPlanStop(const UpdatePlan* plan)
{
    for (int i = 0; i < plan->Count; i++)
        if (plan->Entries[i].Action == PlanStop)
            return i;
    return -1;
}

int PlanEntriesRead(const PlannedEntry* p, FoundEntry* found)
{
    int reads;
    switch (p->Action) {
    case PlanSkip:
    case PlanRewriteData:
    case PlanStop:
        reads = 0;
        break;
    case PlanLeave:
        // The extraction leaves a later file under "u", having checked the entry.
        reads = p->Reason == PlanLaterFile;
        break;
    default:
        reads = 1;
        break;
    }
    int n = 0;
    if (!reads)
        return 0;
    if (p->HasWhole)
        found[n++] = p->Whole;
    if (p->Action == PlanPending)
        for (int k = 0; k < p->DeltaCount; k++)
            found[n++] = p->Deltas[k].Entry;
    if (p->Action == PlanPatch)
        found[n++] = p->Deltas[p->Patch].Entry;
    return n;
}

uint64_t PlannedWriteBytes(const PlannedEntry* p)
{
    switch (p->Action) {
    case PlanWrite:
    case PlanPatch:
    case PlanPending:
        return p->NewSize;
    case PlanRewriteData:
        return p->Found.Size;
    default:
        return 0;
    }
}

const char* PlanActionText(int action)
{
    switch (action) {
    case PlanWrite: return "write";
    case PlanPatch: return "patch";
    case PlanLeave: return "leave";
    case PlanSkip: return "skip";
    case PlanRewriteData: return "keep data";
    case PlanFail: return "fail";
    case PlanStop: return "stop";
    default: return "undecided";
    }
}

const char* PlanReasonText(int reason)
{
    switch (reason) {
    case PlanByMode: return "the whole entry";
    case PlanNoVersionMatches: return "none of the versions the deltas are for: the whole entry";
    case PlanOldVersion: return "from an old version";
    case PlanAlreadyNew: return "already the new version";
    case PlanLaterFile: return "later than the update's file (mode u)";
    case PlanAbsent: return "no such file (overwrite-only or mode o)";
    case PlanDataKept: return "the player's data file is written back as it is";
    case PlanEntryNotThere: return "the archive has no entry of this name";
    case PlanFolderInTheWay: return "a folder has the file's name";
    case PlanTargetTooLong: return "the path is too long";
    case PlanEntryBroken: return "the archive's entry is damaged";
    case PlanDeltaBroken: return "a delta of this file is damaged";
    case PlanUnmatched: return "none of the versions this patch is for, and no whole entry";
    default: return "decided by the file's contents";
    }
}
