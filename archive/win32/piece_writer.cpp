// The piece writer (archive/win32/piece_writer.h): pieces written on a thread of
// their own.
#include "archive/win32/piece_writer.h"

#include <string.h>

#include "archive/format/layout.h"
#include "archive/win32/run_progress.h"
#include "startup/message_wait.h"

namespace {

// Travels in Length in place of a piece's size, so a real piece can never have this length.
const uint32_t EndOfPieces = 0xFFFFFFFFu;

// The lock is held only to take a piece and to report on it, not during the write. Full stays 1
// until the write is over, which keeps Post from replacing Data while it is still being read.
DWORD WINAPI WritePieces(void* context)
{
    PieceWriter* w = static_cast<PieceWriter*>(context);
    for (;;) {
        AcquireSRWLockExclusive(&w->Lock);
        while (!w->Full)
            SleepConditionVariableSRW(&w->Posted, &w->Lock, INFINITE, 0);
        const unsigned char* data = w->Data;
        uint32_t length = w->Length;
        int failed = w->Failed;
        ReleaseSRWLockExclusive(&w->Lock);
        if (length == EndOfPieces)
            return 0;
        // After a failure later pieces are taken but not written. Full is still cleared for them,
        // so a thread waiting on Idle does not hang.
        if (!failed && !WriteReplacement(w->File, data, length))
            failed = 1;
        if (!failed)
            CountContentBytes(length);
        AcquireSRWLockExclusive(&w->Lock);
        w->Failed = failed;
        w->Full = 0;
        ReleaseSRWLockExclusive(&w->Lock);
        WakeConditionVariable(&w->Idle);
    }
}

// Waits until the writer has written what it had, then hands it the next
// piece (or the end). 0, with nothing handed on, once a write has failed.
int Post(PieceWriter* w, const unsigned char* bytes, uint32_t length, int evenAfterFailure)
{
    AcquireSRWLockExclusive(&w->Lock);
    while (w->Full)
        SleepHandlingMessages(&w->Idle, &w->Lock);
    // The end must get through even after a failed write: without it WritePieces would wait on
    // Posted forever and EndPieceWriter would never return.
    int go = evenAfterFailure || !w->Failed;
    if (go) {
        w->Data = bytes;
        w->Length = length;
        w->Full = 1;
    }
    ReleaseSRWLockExclusive(&w->Lock);
    if (go)
        WakeConditionVariable(&w->Posted);
    return go;
}

int WritePiece(void* context, const unsigned char* bytes, uint32_t length)
{
    return QueuePiece(static_cast<PieceWriter*>(context), bytes, length);
}

} // namespace

void StartPieceWriter(FileReplacement* file, int overlap, PieceWriter* w)
{
    // Clears Halted too, so a caller sets it after this call, as WriteEntryContents does. Thread 0
    // selects direct writing.
    memset(w, 0, sizeof *w);
    w->File = file;
    if (!overlap)
        return;
    InitializeSRWLock(&w->Lock);
    InitializeConditionVariable(&w->Posted);
    InitializeConditionVariable(&w->Idle);
    w->Thread = CreateThread(0, 64 << 10, WritePieces, w, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
}

int QueuePiece(PieceWriter* w, const unsigned char* bytes, uint32_t length)
{
    if (w->Halted && w->Halted(w->HaltedContext))
        return 0;
    if (!w->Thread) {
        if (!WriteReplacement(w->File, bytes, length))
            return 0;
        CountContentBytes(length);
        return 1;
    }
    return Post(w, bytes, length, 0);
}

int AwaitPieces(PieceWriter* w)
{
    // Without a thread Failed is never set, so the file's own state answers.
    if (!w->Thread)
        return w->File->Intact;
    AcquireSRWLockExclusive(&w->Lock);
    while (w->Full)
        SleepHandlingMessages(&w->Idle, &w->Lock);
    int failed = w->Failed;
    ReleaseSRWLockExclusive(&w->Lock);
    return !failed;
}

void EndPieceWriter(PieceWriter* w)
{
    if (w->Thread) {
        Post(w, 0, EndOfPieces, 1);
        WaitHandlingMessages(w->Thread);
        CloseHandle(w->Thread);
        w->Thread = 0;
    }
}

int WriteEntryContents(const LocatedEntry* found, EntryReader* reader, FileReplacement* file,
                       int (*halted)(void* context), void* context)
{
    const ArchiveEntry* entry = found->Entry;
    PieceWriter writer;
    StartPieceWriter(file, IsEntryCompressed(entry) || IsEntryScrambled(entry), &writer);
    writer.Halted = halted;
    writer.HaltedContext = context;
    int read = ReadEntryPieces(found, reader, WritePiece, &writer);
    // Needed whatever read says: the thread uses writer, which lives on this stack frame, and may
    // still be writing the last piece. A failure of that piece does not show in read, only in the
    // file's Intact.
    EndPieceWriter(&writer);
    return read;
}
