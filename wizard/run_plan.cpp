// The planner's questions answered on Windows (wizard/run_plan.h).
#include "wizard/run_plan.h"

#include <windows.h>
#include <string.h>

#include "archive/delta/apply_delta.h"
#include "archive/win32/entry_lookup.h"
#include "archive/win32/target_hashes.h"
#include "config/config.h"
#include "startup/system_functions.h"
#include "startup/updater_state.h"
#include "wizard/wizard.h"

namespace {

// Attributes through the system functions; size and last-write time through
// a handle that asks for no access (a file held open by another program
// without sharing still tells them).
void LookAtTarget(void*, const char* path, PlanFileState* state)
{
    // Cleared first because each early return leaves the state as it stands: a path without
    // attributes stays all zero, a folder has only its Kind.
    memset(state, 0, sizeof *state);
    DWORD attributes = SystemFunctions.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        state->Kind = PlanFolder;
        return;
    }
    state->Kind = PlanFile;
    state->ReadOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // When the open fails, the target still counts as a file, with its read-only flag known but
    // size and time zero.
    HANDLE file = SystemFunctions.CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD high = 0;
    // A low half of 0xFFFFFFFF is both the failure value and a possible size: with high 1 it means
    // 8589934591 bytes. Only the last error tells them apart, so an older error must be cleared
    // before the call.
    SetLastError(NO_ERROR);
    DWORD low = SystemFunctions.GetFileSize(file, &high);
    if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR)
        state->Size = (uint64_t)high << 32 | low;
    FILETIME written;
    if (GetFileTime(file, 0, 0, &written))
        state->LastWrite = (uint64_t)written.dwHighDateTime << 32 | written.dwLowDateTime;
    SystemFunctions.CloseHandle(file);
}

int DigestOfTarget(void*, const char* path, uint64_t size, unsigned char digest[DeltaDigestSize])
{
    return TargetDigest(path, size, digest);
}

int SameTarget(void*, const char* a, const char* b)
{
    // Compares the spelling without regard to case; two different spellings of one file count as
    // different targets.
    return lstrcmpiA(a, b) == 0;
}

int FindEntry(void*, const char* name, FoundEntry* found)
{
    LocatedEntry located;
    int result = LocateArchiveEntry(name, &located);
    if (result == EntryFound) {
        // Filled only on success; for the other two results the caller's entry is left untouched.
        found->Record = located.Entry;
        found->Stored = located.Stored;
        return PlanEntryFound;
    }
    return result == EntryDamaged ? PlanEntryDamaged : PlanEntryMissing;
}

const PlanFileSystem Files = { 0, LookAtTarget, DigestOfTarget, SameTarget };

} // namespace

void SurveyRunPlan(UpdatePlan* plan, int overwriteOnly)
{
    const PlanArchive archive = { 0, FindEntry };
    UpdatePlanInput input = { UpdateEntries, UpdateEntryCount, InstallRecord.InstPath, InstallRecord.DataPath,
                              ScriptSetup.DataFolder, overwriteOnly };
    SurveyUpdatePlan(&input, &Files, &archive, plan);
}

int SettleRunPlan(UpdatePlan* plan)
{
    SettleUpdatePlan(plan, &Files);
    // Counted after settling, so that the buffers are taken only for entries whose action is
    // PlanPatch by then.
    int patches = 0;
    for (int i = 0; i < plan->Count; i++)
        patches += plan->Entries[i].Action == PlanPatch;
    if (!patches)
        return 1;
    // On failure the plan is settled but its deltas are unchecked; ApplyPlan then stops before the
    // first write.
    void* buffers = VirtualAlloc(0, sizeof(DeltaBuffers), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!buffers)
        return 0;
    CheckPlannedDeltas(plan, static_cast<DeltaBuffers*>(buffers));
    VirtualFree(buffers, 0, MEM_RELEASE);
    return 1;
}

int PlanEntryNames(const UpdatePlan* plan, const char** names)
{
    int count = 0;
    for (int i = 0; i < plan->Count; i++) {
        // Room for one entry more than DeltaMostVersions, the same bound that PlanMostNames
        // multiplies by PlanMostEntries. The names point into the archive records and are not
        // copied.
        FoundEntry found[1 + DeltaMostVersions];
        int n = PlanEntriesRead(&plan->Entries[i], found);
        for (int k = 0; k < n; k++)
            names[count++] = found[k].Record->Name;
    }
    return count;
}

uint64_t PlannedHashBytes(const UpdatePlan* plan)
{
    uint64_t bytes = 0;
    for (int i = 0; i < plan->Count; i++)
        if (PlanHashesTarget(&plan->Entries[i]))
            bytes += plan->Entries[i].Found.Size;
    return bytes;
}

// RunUpdate takes this total between survey and settling, so a target whose digest later proves it
// new is still included; ApplyEntry makes up for it with CountSkippedBytes.
uint64_t PlannedContentBytes(const UpdatePlan* plan)
{
    uint64_t bytes = 0;
    for (int i = 0; i < plan->Count; i++)
        bytes += PlannedWriteBytes(&plan->Entries[i]);
    return bytes;
}
