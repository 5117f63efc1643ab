// Delta entries in the update run: the target hashed and matched against
// the versions the deltas were made from before anything is written, then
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

// The target's size and SHA-256. 1, or 0 when it cannot be read whole.
int HashTarget(const char* target, uint64_t* size, unsigned char digest[Sha256Size])
{
    HANDLE file = SystemFunctions.CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    Block piece(HashPiece);
    Sha256Context hash;
    int ok = piece.Address && Sha256Begin(&hash);
    *size = 0;
    while (ok) {
        DWORD read = 0;
        if (!SystemFunctions.ReadFile(file, piece.Address, HashPiece, &read, 0)) {
            ok = 0;
            Sha256Abandon(&hash);
            break;
        }
        if (read == 0) {
            ok = Sha256End(&hash, digest);
            break;
        }
        Sha256Add(&hash, piece.Address, read);
        CountHashedBytes(read);
        *size += read;
    }
    SystemFunctions.CloseHandle(file);
    return ok;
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
    if (!sizeKnown || !HashTarget(target, &size, digest))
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
    if (newerOnly && TargetIsNewer(target, header.NewTime)) {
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
    time.dwLowDateTime = (DWORD)header.NewTime;
    time.dwHighDateTime = (DWORD)(header.NewTime >> 32);
    int placed = FinishReplacement(&file, target, &time, sound);
    // What came out is not the new file although the old one matched: the
    // delta (or the disk under it) is damaged. Nothing was placed.
    if (fault == DeltaSound && !sound)
        ShowDamagedEntry(deltaName + 3);
    return placed;
}
