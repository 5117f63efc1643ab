#include "archive/placement.h"

#include <string.h>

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

// The name part of path: behind its last "\" or "/", double-byte
// characters stepped over.
const char* NamePart(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; p++) {
        if (IsDBCSLeadByte((BYTE)*p) && p[1]) {
            p++;
            continue;
        }
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    }
    return name;
}

} // namespace

void DeferPlacement(int on)
{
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

int PlacementTouches(const char* path)
{
    if (!Pending.Thread)
        return 0;
    if (lstrcmpiA(NamePart(path), NamePart(Pending.Path)) == 0)
        return 1;
    char temporary[MAX_PATH];
    return FirstTemporaryName(path, temporary) && lstrcmpiA(temporary, Pending.File.Temporary) == 0;
}

int PlaceReplacement(FileReplacement* file, const char* path, const FILETIME* time, int complete)
{
    if (Deferring && complete && time && lstrlenA(path) < MAX_PATH) {
        Pending.File = *file;
        lstrcpyA(Pending.Path, path);
        Pending.Time = *time;
        Pending.Result = 0;
        Pending.Thread = CreateThread(0, 64 << 10, Place, &Pending, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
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
