/*
 * Finishes replacements on a thread of their own while deferring is on, one file at a time, and
 * otherwise on the caller's thread. The single Pending slot belongs to that thread until
 * SettlePlacement has waited for it; a failure found there stays in Failed until DeferPlacement
 * clears it.
 */
#include "archive/placement.h"

namespace {

struct PendingPlacement {
    HANDLE Thread;               // 0: no file waiting
    FileReplacement File;
    char Path[MAX_PATH];
    FILETIME Time;
    int Result;
};

PendingPlacement Pending;
int Deferring;
int Failed;                      // a deferred placing failed since DeferPlacement(1)

DWORD WINAPI Place(void* context)
{
    PendingPlacement* p = static_cast<PendingPlacement*>(context);
    p->Result = FinishReplacement(&p->File, p->Path, &p->Time, 1);
    return 0;
}

// 1 when a file is waiting to be placed whose name (in any folder), or whose
// first temporary name, is path's.
int PlacementTouches(const char* path)
{
    if (!Pending.Thread)
        return 0;
    // Folders are left out of the comparison: with a\x.dat waiting, b\X.DAT counts as touched. A
    // needless match costs only a wait.
    if (lstrcmpiA(path + FolderLength(path), Pending.Path + FolderLength(Pending.Path)) == 0)
        return 1;
    char temporary[MAX_PATH];
    return FirstTemporaryName(path, temporary) && lstrcmpiA(temporary, Pending.File.Temporary) == 0;
}

} // namespace

void DeferPlacement(int on)
{
    // The waiting file is settled before Failed is cleared, so its failure is not carried into the
    // new phase.
    SettlePlacement();
    Deferring = on;
    Failed = 0;
}

int SettlePlacement(void)
{
    if (Pending.Thread) {
        WaitForSingleObject(Pending.Thread, INFINITE);
        CloseHandle(Pending.Thread);
        Pending.Thread = 0;
        if (!Pending.Result)
            Failed = 1;
    }
    return !Failed;
}

int PlaceReplacement(FileReplacement* file, const char* path, const FILETIME* time, int complete)
{
    // Pending is overwritten below, so no file may still be waiting here. A path of 259 characters
    // is the longest that fits with its terminator.
    if (Deferring && complete && time && lstrlenA(path) < MAX_PATH) {
        Pending.File = *file;
        lstrcpyA(Pending.Path, path);
        Pending.Time = *time;
        Pending.Result = 0;
        Pending.Thread = CreateThread(0, 64 << 10, Place, &Pending, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
        // This 1 means only that the thread has started; the outcome comes from SettlePlacement.
        // Without a thread the file is finished below.
        if (Pending.Thread)
            return 1;
    }
    return FinishReplacement(file, path, time, complete);
}

int SettlePlacementBefore(const char* path)
{
    if (PlacementTouches(path))
        SettlePlacement();
    return !Failed;
}

int PlacementPending(void)
{
    return Pending.Thread != 0;
}
