// Delta entries in the update run: the target hashed (ahead, while the
// wizard waits for the player, where it can be) and matched against the
// versions the deltas were made from before anything is written, then
// patched through a replacement whose contents are checked before it takes
// the target's place.
#include <string.h>

#include "archive/delta/apply_delta.h"
#include "archive/entry_lookup.h"
#include "archive/extraction.h"
#include "archive/format/layout.h"
#include "archive/format/sha256.h"
#include "archive/piece_writer.h"
#include "archive/payload_digests.h"
#include "archive/replacement.h"
#include "archive/run_progress.h"
#include "startup/system_functions.h"
#include "startup/updater_state.h"

namespace {

enum { HashPiece = 1 << 20 };

// A delta entry of the archive: where its bytes lie and its header.
struct FoundDelta {
    LocatedEntry Located;
    DeltaHeader Header;
};

// Blocks of committed pages (VirtualAlloc) that free themselves.
struct Block {
    void* Address;
    explicit Block(size_t size) : Address(VirtualAlloc(0, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~Block()
    {
        if (Address)
            VirtualFree(Address, 0, MEM_RELEASE);
    }
};

// The delta entries "?0?name" to "?9?name" that the archive holds, each
// stored as it is and well formed throughout. count, or -1 after the
// damage message for one that is not.
int FindDeltas(const char* name, FoundDelta* found, DeltaBuffers* buffers)
{
    int count = 0;
    for (int version = 0; version < DeltaMostVersions; version++) {
        char entryName[ArchiveNameSize];
        if (lstrlenA(name) + 3 >= ArchiveNameSize)
            return 0;
        wsprintfA(entryName, "?%d?%s", version, name);
        FoundDelta& d = found[count];
        int located = LocateArchiveEntry(entryName, &d.Located);
        if (located == EntryMissing)
            continue;
        if (located == EntryDamaged) {
            ShowLookupFailure(located);
            return -1;
        }
        const ArchiveEntry* e = d.Located.Entry;
        uint32_t size = EntryStoredSize(e);
        if (IsEntryCompressed(e) || IsEntryScrambled(e) || !ReadDeltaHeader(d.Located.Stored, size, &d.Header) ||
            CheckDelta(d.Located.Stored, size, buffers) != DeltaSound) {
            ShowLookupFailure(EntryDamaged);
            return -1;
        }
        count++;
    }
    return count;
}

// The open file's size and SHA-256, read from where it stands; count(n)
// after each n bytes. 1, or 0 when it cannot be read whole or *stop
// turned non-zero.
int HashOpenFile(HANDLE file, uint64_t* size, unsigned char digest[Sha256Size], void (*count)(uint32_t),
                 volatile LONG* stop)
{
    Block piece(HashPiece);
    Sha256Context hash;
    int ok = piece.Address && Sha256Begin(&hash);
    *size = 0;
    while (ok) {
        DWORD read = 0;
        if ((stop && *stop) || !SystemFunctions.ReadFile(file, piece.Address, HashPiece, &read, 0)) {
            ok = 0;
            Sha256Abandon(&hash);
            break;
        }
        if (read == 0) {
            ok = Sha256End(&hash, digest);
            break;
        }
        Sha256Add(&hash, piece.Address, read);
        count(read);
        *size += read;
    }
    return ok;
}

HANDLE OpenTarget(const char* target)
{
    return SystemFunctions.CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, 0);
}

// The target's size and SHA-256. 1, or 0 when it cannot be read whole.
int HashTarget(const char* target, uint64_t* size, unsigned char digest[Sha256Size])
{
    HANDLE file = OpenTarget(target);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int ok = HashOpenFile(file, size, digest, CountHashedBytes, 0);
    SystemFunctions.CloseHandle(file);
    return ok;
}

// ---- Hashing ahead -------------------------------------------------------------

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

enum { AheadMost = 16, AheadPathSize = 1024 };

struct AheadTarget {
    char Path[AheadPathSize];
    FileIdentity Identity;
    unsigned char Digest[Sha256Size];
    int Hashed;
};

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
    for (; Ahead.Counted < hashed; ) {
        uint64_t step = hashed - Ahead.Counted < HashPiece ? hashed - Ahead.Counted : (uint64_t)HashPiece;
        CountHashedBytes((uint32_t)step);
        Ahead.Counted += step;
    }
}

// The digest of target as hashed ahead, when the file is still that one.
int TakeDigestHashedAhead(const char* target, uint64_t* size, unsigned char digest[Sha256Size])
{
    FinishHashingTargets();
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

int TargetSize(const char* target, uint64_t* size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(target, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    *size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    return 1;
}

struct OldTarget {
    HANDLE File;
};

int ReadOldTarget(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    HANDLE file = static_cast<OldTarget*>(context)->File;
    LONG high = (LONG)(offset >> 32);
    if (SystemFunctions.SetFilePointer(file, (LONG)(uint32_t)offset, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return 0;
    while (length) {
        DWORD read = 0;
        if (!SystemFunctions.ReadFile(file, to, length, &read, 0) || read == 0)
            return 0;
        to += read;
        length -= read;
    }
    return 1;
}

struct NewContents {
    PieceWriter Writer;
    Sha256Context Hash;
};

// A block of new bytes is written on the writer's thread while this one
// hashes it; both are done before ApplyDelta makes the next block in the
// same buffer.
int TakeNewContents(void* context, const unsigned char* bytes, uint32_t length)
{
    NewContents* n = static_cast<NewContents*>(context);
    if (!QueuePiece(&n->Writer, bytes, length))
        return 0;
    Sha256Add(&n->Hash, bytes, length);
    return AwaitPieces(&n->Writer);
}

// 1 when the target's last write is later than the delta's new time.
int TargetIsNewer(const char* target, uint64_t newTime)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(target, GetFileExInfoStandard, &data))
        return 0;
    return ((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime) > newTime;
}

} // namespace

int DeltaWork(const char* name, const char* target, uint64_t* hashBytes, uint64_t* newBytes)
{
    *hashBytes = *newBytes = 0;
    uint64_t size = 0;
    int sized = TargetSize(target, &size), found = 0;
    for (int version = 0; version < DeltaMostVersions; version++) {
        char entryName[ArchiveNameSize];
        if (lstrlenA(name) + 3 >= ArchiveNameSize)
            return 0;
        wsprintfA(entryName, "?%d?%s", version, name);
        LocatedEntry located;
        DeltaHeader header;
        if (LocateArchiveEntry(entryName, &located) != EntryFound ||
            !ReadDeltaHeader(located.Stored, EntryStoredSize(located.Entry), &header))
            continue;
        found = 1;
        if (header.NewSize > *newBytes)
            *newBytes = header.NewSize;
        if (sized && (size == header.NewSize || size == header.OldSize))
            *hashBytes = size;
    }
    return found;
}

void BeginHashingTargets(const char* const* names, const char* const* targets, int count)
{
    if (Ahead.Begun)
        return;
    Ahead.Begun = 1;
    for (int i = 0; i < count && Ahead.Count < AheadMost; i++) {
        uint64_t hashBytes, newBytes;
        if (lstrlenA(targets[i]) >= AheadPathSize || !DeltaWork(names[i], targets[i], &hashBytes, &newBytes) ||
            !hashBytes)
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

void FinishHashingTargets(void)
{
    if (!Ahead.Thread)
        return;
    // The run waits for it now: it no longer yields to the wizard. The
    // run's progress moves with its hashing meanwhile.
    SetThreadPriority(Ahead.Thread, THREAD_PRIORITY_NORMAL);
    while (WaitForSingleObject(Ahead.Thread, 50) == WAIT_TIMEOUT)
        CountWhatWasHashedAhead();
    CountWhatWasHashedAhead();
    CloseHandle(Ahead.Thread);
    Ahead.Thread = 0;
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

int PlanDeltaEntry(const char* name, const char* target, DeltaPlan* plan)
{
    plan->Entry[0] = 0;
    Block buffers(sizeof(DeltaBuffers));
    if (!buffers.Address) {
        ShowUpdaterError("Can't Allocate Memory !!");
        return DeltaPlanFailed;
    }
    FoundDelta found[DeltaMostVersions];
    int count = FindDeltas(name, found, static_cast<DeltaBuffers*>(buffers.Address));
    if (count < 0)
        return DeltaPlanFailed;
    if (count == 0)
        return DeltaPlanNone;
    LocatedEntry whole;
    const int fallback = LocateArchiveEntry(name, &whole) == EntryFound ? DeltaPlanWhole : DeltaPlanUnmatched;
    uint64_t size;
    if (!TargetSize(target, &size))
        return fallback;
    // The file is hashed only when its size is one the deltas know.
    int sizeKnown = 0;
    for (int i = 0; i < count; i++)
        sizeKnown = sizeKnown || size == found[i].Header.NewSize || size == found[i].Header.OldSize;
    unsigned char digest[Sha256Size];
    if (!sizeKnown || !(TakeDigestHashedAhead(target, &size, digest) || HashTarget(target, &size, digest)))
        return fallback;
    for (int i = 0; i < count; i++)
        if (size == found[i].Header.NewSize && memcmp(digest, found[i].Header.NewDigest, Sha256Size) == 0)
            return DeltaPlanCurrent;
    for (int i = 0; i < count; i++) {
        if (size == found[i].Header.OldSize && memcmp(digest, found[i].Header.OldDigest, Sha256Size) == 0) {
            lstrcpyA(plan->Entry, found[i].Located.Entry->Name);
            return DeltaPlanPatch;
        }
    }
    return fallback;
}

int PatchArchiveEntry(const char* deltaName, const char* target, int newerOnly)
{
    // The files before this one are in their places first.
    if (!SettlePlacement())
        return 0;
    LocatedEntry found;
    int located = LocateArchiveEntry(deltaName, &found);
    if (located != EntryFound) {
        ShowLookupFailure(located);
        return 0;
    }
    if (!EntryKnownSound(&found) && !CheckLocatedEntry(&found))
        return 0;
    const unsigned char* delta = found.Stored;
    const uint32_t deltaSize = EntryStoredSize(found.Entry);
    DeltaHeader header;
    if (!ReadDeltaHeader(delta, deltaSize, &header)) {
        ShowLookupFailure(EntryDamaged);
        return 0;
    }
    DWORD attributes = SystemFunctions.GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SystemFunctions.SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
    const uint64_t newTime = EntryTimestamp(found.Entry);
    if (newerOnly && TargetIsNewer(target, newTime)) {
        CountContentBytes(header.NewSize);
        return 1;
    }

    Block buffers(sizeof(DeltaBuffers));
    if (!buffers.Address) {
        ShowUpdaterError("Can't Allocate Memory !!");
        return 0;
    }
    OldTarget old = { SystemFunctions.CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, 0) };
    if (old.File == INVALID_HANDLE_VALUE)
        return 0;
    FileReplacement file;
    if (!BeginReplacement(target, &file)) {
        SystemFunctions.CloseHandle(old.File);
        return 0;
    }
    NewContents contents;
    int fault = DeltaOldUnreadable;
    int sound = 0;
    if (Sha256Begin(&contents.Hash)) {
        StartPieceWriter(&file, 1, &contents.Writer);
        fault = ApplyDelta(delta, deltaSize, header.OldSize, ReadOldTarget, &old,
                           static_cast<DeltaBuffers*>(buffers.Address), TakeNewContents, &contents);
        EndPieceWriter(&contents.Writer);
        unsigned char digest[Sha256Size];
        if (fault == DeltaSound)
            sound = Sha256End(&contents.Hash, digest) && memcmp(digest, header.NewDigest, Sha256Size) == 0;
        else
            Sha256Abandon(&contents.Hash);
    }
    SystemFunctions.CloseHandle(old.File);
    FILETIME time;
    time.dwLowDateTime = (DWORD)newTime;
    time.dwHighDateTime = (DWORD)(newTime >> 32);
    int placed = FinishReplacement(&file, target, &time, sound);
    // What came out is not the new file although the old one matched: the
    // delta (or the disk under it) is damaged. Nothing was placed.
    if (fault == DeltaSound && !sound)
        ShowDamagedEntry(deltaName + 3);
    return placed;
}
