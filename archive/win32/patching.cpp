// PatchTarget (archive/win32/patching.h): the old file read where it lies, the new
// blocks written on a piece writer's thread while this one hashes them.
#include "archive/win32/patching.h"

#include <windows.h>
#include <string.h>

#include "archive/delta/apply_delta.h"
#include "archive/format/layout.h"
#include "archive/format/sha256.h"
#include "archive/win32/piece_writer.h"
#include "archive/win32/replacement.h"
#include "startup/system_functions.h"

namespace {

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

} // namespace

int PatchTarget(const ArchiveEntry* delta, const unsigned char* stored, const char* target)
{
    const uint32_t deltaSize = EntryStoredSize(delta);
    DeltaHeader header;
    if (!ReadDeltaHeader(stored, deltaSize, &header))
        return PatchNotNewFile;
    void* buffers = VirtualAlloc(0, sizeof(DeltaBuffers), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!buffers)
        return PatchNoMemory;
    int result = PatchNotWritten;
    OldTarget old = { SystemFunctions.CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, 0) };
    FileReplacement file;
    if (old.File != INVALID_HANDLE_VALUE && BeginReplacement(target, &file, 1)) {
        NewContents contents;
        int fault = DeltaOldUnreadable;
        int sound = 0;
        if (Sha256Begin(&contents.Hash)) {
            StartPieceWriter(&file, 1, &contents.Writer);
            fault = ApplyDelta(stored, deltaSize, header.OldSize, ReadOldTarget, &old,
                               static_cast<DeltaBuffers*>(buffers), TakeNewContents, &contents);
            EndPieceWriter(&contents.Writer);
            unsigned char digest[Sha256Size];
            if (fault == DeltaSound)
                sound = Sha256End(&contents.Hash, digest) && memcmp(digest, header.NewDigest, Sha256Size) == 0;
            else
                Sha256Abandon(&contents.Hash);
        }
        // The old file is closed before the new one takes its place.
        SystemFunctions.CloseHandle(old.File);
        old.File = INVALID_HANDLE_VALUE;
        const uint64_t newTime = EntryTimestamp(delta);
        FILETIME time;
        time.dwLowDateTime = (DWORD)newTime;
        time.dwHighDateTime = (DWORD)(newTime >> 32);
        if (FinishReplacement(&file, target, &time, sound))
            result = PatchPlaced;
        // What came out is not the new file although the old one matched:
        // the delta (or the disk under it) is damaged.
        else if (fault == DeltaSound && !sound)
            result = PatchNotNewFile;
    }
    if (old.File != INVALID_HANDLE_VALUE)
        SystemFunctions.CloseHandle(old.File);
    VirtualFree(buffers, 0, MEM_RELEASE);
    return result;
}
