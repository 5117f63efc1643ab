// The SHA-256 of the files that deltas are to patch (archive/win32/target_hashes.h).
#include "archive/win32/target_hashes.h"

#include <windows.h>
#include <string.h>

#include "archive/win32/run_progress.h"
#include "startup/system_functions.h"

namespace {

enum { HashPiece = 1 << 20, AheadMost = 16, AheadPathSize = 1024 };

HANDLE OpenTarget(const char* target)
{
    return SystemFunctions.CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, 0);
}

// The open file's size and SHA-256, read from where it stands; count(n)
// after each n bytes. 1, or 0 when it cannot be read whole or *stop turned
// non-zero.
int HashOpenFile(HANDLE file, uint64_t* size, unsigned char digest[Sha256Size], void (*count)(uint32_t),
                 volatile LONG* stop)
{
    void* piece = VirtualAlloc(0, HashPiece, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    Sha256Context hash;
    int ok = piece && Sha256Begin(&hash);
    *size = 0;
    while (ok) {
        DWORD read = 0;
        if ((stop && *stop) || !SystemFunctions.ReadFile(file, piece, HashPiece, &read, 0)) {
            ok = 0;
            Sha256Abandon(&hash);
            break;
        }
        if (read == 0) {
            ok = Sha256End(&hash, digest);
            break;
        }
        Sha256Add(&hash, piece, read);
        count(read);
        *size += read;
    }
    if (piece)
        VirtualFree(piece, 0, MEM_RELEASE);
    return ok;
}

// What tells that a file is still the one hashed: its change time moves
// with every write, even one that puts the last-write time back.
struct FileIdentity {
    uint64_t Size, LastWrite, Change;
    DWORD Volume, IndexHigh, IndexLow;
};

int IdentityOf(HANDLE file, FileIdentity* id)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return 0;
    id->Size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    id->LastWrite = (uint64_t)info.ftLastWriteTime.dwHighDateTime << 32 | info.ftLastWriteTime.dwLowDateTime;
    id->Change = (uint64_t)basic.ChangeTime.QuadPart;
    id->Volume = info.dwVolumeSerialNumber;
    id->IndexHigh = info.nFileIndexHigh;
    id->IndexLow = info.nFileIndexLow;
    return 1;
}

int SameIdentity(const FileIdentity& a, const FileIdentity& b)
{
    return a.Size == b.Size && a.LastWrite == b.LastWrite && a.Change == b.Change && a.Volume == b.Volume &&
           a.IndexHigh == b.IndexHigh && a.IndexLow == b.IndexLow;
}

struct AheadTarget {
    char Path[AheadPathSize];
    FileIdentity Identity;
    unsigned char Digest[Sha256Size];
    int Hashed;
};

// The thread and what it hashed. Count and the paths are set before the
// thread starts; a target's Identity, Digest and Hashed are its own until
// it ends (FinishHashingAhead waits for that).
struct HashingAhead {
    int Begun;
    HANDLE Thread;
    volatile LONG Stop;
    volatile LONG64 Hashed;        // bytes the thread has hashed
    uint64_t Counted;              // of them, counted into the run's progress
    int Count;
    AheadTarget Targets[AheadMost];
};
HashingAhead Ahead;

void CountAhead(uint32_t bytes)
{
    InterlockedExchangeAdd64(&Ahead.Hashed, bytes);
}

DWORD WINAPI HashTargetsAhead(void*)
{
    for (int i = 0; i < Ahead.Count && !Ahead.Stop; i++) {
        AheadTarget& t = Ahead.Targets[i];
        HANDLE file = OpenTarget(t.Path);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        // A file written while it was read is not taken.
        FileIdentity after;
        uint64_t size;
        t.Hashed = IdentityOf(file, &t.Identity) && HashOpenFile(file, &size, t.Digest, CountAhead, &Ahead.Stop) &&
                   IdentityOf(file, &after) && SameIdentity(t.Identity, after) && size == after.Size;
        SystemFunctions.CloseHandle(file);
    }
    return 0;
}

void CountWhatWasHashedAhead(void)
{
    uint64_t hashed = (uint64_t)InterlockedCompareExchange64(&Ahead.Hashed, 0, 0);
    while (Ahead.Counted < hashed) {
        uint64_t step = hashed - Ahead.Counted < HashPiece ? hashed - Ahead.Counted : (uint64_t)HashPiece;
        CountHashedBytes((uint32_t)step);
        Ahead.Counted += step;
    }
}

// Waits until the thread has hashed every target. The run waits for it now:
// it no longer yields to the wizard, and the run's progress moves with its
// hashing meanwhile.
void FinishHashingAhead(void)
{
    if (!Ahead.Thread)
        return;
    SetThreadPriority(Ahead.Thread, THREAD_PRIORITY_NORMAL);
    while (WaitForSingleObject(Ahead.Thread, 50) == WAIT_TIMEOUT)
        CountWhatWasHashedAhead();
    CountWhatWasHashedAhead();
    CloseHandle(Ahead.Thread);
    Ahead.Thread = 0;
}

// The digest of target as hashed ahead, when the file is still that one.
int TakeDigestHashedAhead(const char* target, uint64_t* size, unsigned char digest[Sha256Size])
{
    FinishHashingAhead();
    for (int i = 0; i < Ahead.Count; i++) {
        const AheadTarget& t = Ahead.Targets[i];
        if (!t.Hashed || lstrcmpA(t.Path, target) != 0)
            continue;
        HANDLE file = OpenTarget(target);
        if (file == INVALID_HANDLE_VALUE)
            return 0;
        FileIdentity now;
        int same = IdentityOf(file, &now) && SameIdentity(now, t.Identity);
        SystemFunctions.CloseHandle(file);
        if (!same)
            return 0;
        *size = now.Size;
        memcpy(digest, t.Digest, Sha256Size);
        return 1;
    }
    return 0;
}

} // namespace

void BeginHashingTargets(const char* const* targets, int count)
{
    if (Ahead.Begun)
        return;
    Ahead.Begun = 1;
    for (int i = 0; i < count && Ahead.Count < AheadMost; i++) {
        if (lstrlenA(targets[i]) >= AheadPathSize)
            continue;
        AheadTarget& t = Ahead.Targets[Ahead.Count++];
        lstrcpyA(t.Path, targets[i]);
        t.Hashed = 0;
    }
    if (!Ahead.Count)
        return;
    Ahead.Thread = CreateThread(0, 64 << 10, HashTargetsAhead, 0, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
    if (!Ahead.Thread)
        Ahead.Count = 0;
    else
        SetThreadPriority(Ahead.Thread, THREAD_PRIORITY_BELOW_NORMAL);
}

int TargetDigest(const char* target, uint64_t size, unsigned char digest[Sha256Size])
{
    uint64_t hashed = 0;
    if (TakeDigestHashedAhead(target, &hashed, digest))
        return hashed == size;
    HANDLE file = OpenTarget(target);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int ok = HashOpenFile(file, &hashed, digest, CountHashedBytes, 0);
    SystemFunctions.CloseHandle(file);
    return ok && hashed == size;
}

void StopHashingTargets(void)
{
    if (Ahead.Thread) {
        Ahead.Stop = 1;
        WaitForSingleObject(Ahead.Thread, INFINITE);
        CloseHandle(Ahead.Thread);
    }
    memset(&Ahead, 0, sizeof Ahead);
}
