// Deferred placement (archive/win32/placement.h): files finished behind the run.
#include "archive/win32/placement.h"

#include "archive/win32/piece_writer.h"
#include "startup/message_wait.h"

namespace {

// Files in flight at most, and of them being read (expanded and written) at
// most: a file being read holds its reader's blocks, one that is flushed or
// waits for its turn holds next to nothing.
enum { MostInFlight = 4, MostReading = 2 };

struct FileInFlight {
    HANDLE Thread;               // 0: no file here
    unsigned Order;              // its place in the run
    LocatedEntry Found;
    EntryReader Reader;
    FileReplacement File;
    char Path[MAX_PATH];
    FILETIME Time;
    uint32_t Size;
    int ContentsDone;            // all of its contents are in the new file (or never will be); under Lock
    int Read;                    // what reading the contents gave
    int Before;                  // every file before it was placed
    int Placed;
};

// A ring, oldest first: the file to settle next is In[Oldest]. A slot is
// used again only once its thread has ended.
FileInFlight In[MostInFlight];
int Oldest;
int Count;

FileInFlight& InFlight(int i)
{
    return In[(Oldest + i) % MostInFlight];
}

// The order in which the threads place their files: each waits until every
// file before it is done. Changed also wakes the run when a file is read.
SRWLOCK Lock = SRWLOCK_INIT;
CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;
int Reading;                     // files in flight that are being read
unsigned NextOrder;              // given to the next file handed off
unsigned DoneThrough;            // the files before this one are done
// The first file in the run's order known not to be placed (its contents
// could not be read or written, or it could not take its place), or
// NoneFailed. Every file after it stops at once and is not placed; the files
// before it still are. Read without the lock by the files' writers.
const LONG NoneFailed = 0x7FFFFFFF;
volatile LONG FirstFailed = NoneFailed;

int Deferring;
int Failed;                      // a file since DeferPlacement(1) was not placed

// Under Lock.
void MarkFailed(unsigned order)
{
    if ((LONG)order < FirstFailed)
        FirstFailed = (LONG)order;
}

// 1 when a file before f is known not to be placed: f will not be either.
int Halted(void* context)
{
    return FirstFailed < (LONG)static_cast<FileInFlight*>(context)->Order;
}

// A test seam: the end-to-end tests hold a run long on purpose by creating
// this event unset; every file in flight then waits here, its contents
// written, until they set it. On a player's system there is no such event
// and OpenEventA fails at once.
void WaitWhileTestHolds(void)
{
    HANDLE hold = OpenEventA(SYNCHRONIZE, FALSE, "UpdaterTestHoldFiles");
    if (hold) {
        WaitForSingleObject(hold, INFINITE);
        CloseHandle(hold);
    }
}

DWORD WINAPI Finish(void* context)
{
    FileInFlight* f = static_cast<FileInFlight*>(context);
    f->Read = WriteEntryContents(&f->Found, &f->Reader, &f->File, Halted, f);
    CloseEntryReader(&f->Reader);
    AcquireSRWLockExclusive(&Lock);
    f->ContentsDone = 1;
    Reading--;
    if (f->Read != EntryPiecesDone)
        MarkFailed(f->Order);
    ReleaseSRWLockExclusive(&Lock);
    WakeAllConditionVariable(&Changed);
    WaitWhileTestHolds();
    // The flush need not wait for the files before: only the move does.
    int flushed = f->Read == EntryPiecesDone && !Halted(f) && FlushReplacement(&f->File, &f->Time);

    AcquireSRWLockExclusive(&Lock);
    if (!flushed)
        MarkFailed(f->Order);
    while (DoneThrough != f->Order)
        SleepConditionVariableSRW(&Changed, &Lock, INFINITE, 0);
    f->Before = FirstFailed >= (LONG)f->Order;
    ReleaseSRWLockExclusive(&Lock);

    // Only now, with every file before it in its place, does the target
    // change at all (a read-only one loses that attribute right before the
    // move).
    f->Placed = FinishReplacement(&f->File, f->Path, &f->Time, f->Before && flushed);

    AcquireSRWLockExclusive(&Lock);
    if (!f->Placed)
        MarkFailed(f->Order);
    DoneThrough++;
    ReleaseSRWLockExclusive(&Lock);
    WakeAllConditionVariable(&Changed);
    return 0;
}

// Waits for the oldest file in flight. A file that was not placed ends the
// run: the later ones are waited for too (none of them is placed) and then
// the message of contents found damaged, if that was the cause, is shown.
void SettleOldest(void)
{
    FileInFlight& f = In[Oldest];
    WaitHandlingMessages(f.Thread);
    CloseHandle(f.Thread);
    f.Thread = 0;
    int showDamage = !Failed && f.Before && f.Read == EntryPiecesDamaged;
    if (!f.Placed)
        Failed = 1;
    Oldest = (Oldest + 1) % MostInFlight;
    Count--;
    if (Failed) {
        while (Count)
            SettleOldest();
        if (showDamage)
            ShowReaderFailure(EntryPiecesDamaged);
    }
}

// 1 when a file in flight has path's name (in any folder), or path's first
// temporary name.
int PlacementTouches(const char* path)
{
    char temporary[MAX_PATH];
    int haveTemporary = FirstTemporaryName(path, temporary);
    for (int i = 0; i < Count; i++) {
        const FileInFlight& f = InFlight(i);
        if (lstrcmpiA(path + FolderLength(path), f.Path + FolderLength(f.Path)) == 0)
            return 1;
        if (haveTemporary && lstrcmpiA(temporary, f.File.Temporary) == 0)
            return 1;
    }
    return 0;
}

} // namespace

void DeferPlacement(int on)
{
    SettlePlacement();
    Deferring = on;
    Failed = 0;
    AcquireSRWLockExclusive(&Lock);
    NextOrder = DoneThrough = 0;
    FirstFailed = NoneFailed;
    Reading = 0;
    ReleaseSRWLockExclusive(&Lock);
}

int SettlePlacement(void)
{
    while (Count)
        SettleOldest();
    return !Failed;
}

int SettlePlacementBefore(const char* path)
{
    if (PlacementTouches(path))
        SettlePlacement();
    return !Failed;
}

int HandOffFile(const LocatedEntry* found, EntryReader* reader, FileReplacement* file, const char* path,
                const FILETIME* time, uint32_t size)
{
    if (!Deferring || lstrlenA(path) >= MAX_PATH)
        return 0;
    if (!MakeRoomInFlight())
        return -1;
    FileInFlight& f = InFlight(Count);
    f.Order = NextOrder;
    f.Found = *found;
    f.Reader = *reader;
    f.File = *file;
    lstrcpyA(f.Path, path);
    f.Time = *time;
    f.Size = size;
    f.ContentsDone = 0;
    f.Read = EntryPiecesStopped;
    f.Before = f.Placed = 0;
    AcquireSRWLockExclusive(&Lock);
    Reading++;
    ReleaseSRWLockExclusive(&Lock);
    // The expansion's own stack is small; the file functions take what Wine's need.
    f.Thread = CreateThread(0, 256 << 10, Finish, &f, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
    if (!f.Thread) {
        AcquireSRWLockExclusive(&Lock);
        Reading--;
        ReleaseSRWLockExclusive(&Lock);
        return 0;
    }
    NextOrder++;
    Count++;
    // The thread owns the blocks now.
    for (int i = 0; i < 2; i++)
        reader->Window[i] = reader->Input[i] = 0;
    return 1;
}

int MakeRoomInFlight(void)
{
    if (!Deferring)
        return 1;
    if (Count == MostInFlight)
        SettleOldest();
    AcquireSRWLockExclusive(&Lock);
    while (Reading >= MostReading && FirstFailed == NoneFailed)
        SleepHandlingMessages(&Changed, &Lock);
    int broken = FirstFailed != NoneFailed;
    ReleaseSRWLockExclusive(&Lock);
    // A file that will not be placed ends the run here rather than at the
    // next settling: nothing more is read for it.
    if (broken)
        SettlePlacement();
    return !Failed;
}

uint64_t BytesInFlight(void)
{
    uint64_t bytes = 0;
    AcquireSRWLockExclusive(&Lock);
    for (int i = 0; i < Count; i++) {
        if (!InFlight(i).ContentsDone)
            bytes += InFlight(i).Size;
    }
    ReleaseSRWLockExclusive(&Lock);
    return bytes;
}

int PlacementPending(void)
{
    return Count != 0;
}
