// Entries hashed side by side against their digests (archive/win32/entry_digests.h).
#include "archive/win32/entry_digests.h"

#include <string.h>

#include "archive/format/digest_check.h"
#include "archive/format/sha256.h"
#include "archive/win32/run_progress.h"
#include "startup/message_wait.h"

namespace {

const uint32_t HashPart = 1 << 20;    // hashed between two looks at Stop

// Lowers FirstFailed to index unless it is already as low. The exchange succeeds only if nobody
// changed the value since it was read; otherwise the loop tries again with the newer one. When
// jobs 5 and 3 fail at once, 3 remains whichever thread comes first.
void LowerFirstFailed(EntryDigestRun* run, LONG index)
{
    LONG seen = run->FirstFailed;
    while (index < seen) {
        LONG was = InterlockedCompareExchange(&run->FirstFailed, index, seen);
        if (was == seen)
            break;
        seen = was;
    }
}

int HashJob(EntryDigestRun* run, const EntryDigestJob* job)
{
    // An index past the block's entries has no digest to compare with, so it counts as a
    // difference before EntryDigestOf is asked.
    if (job->Index >= run->Block->EntryCount)
        return DigestDiffers;
    Sha256Context context;
    if (!Sha256Begin(&context))
        return DigestUnavailable;
    // Stop is looked at before each part, so a stop waits for one part at most. A Size of 0 skips
    // the loop and the digest of no bytes is compared.
    for (uint32_t done = 0; done < job->Size;) {
        if (run->Stop) {
            Sha256Abandon(&context);
            return EntryDigestSkipped;
        }
        uint32_t part = job->Size - done < HashPart ? job->Size - done : HashPart;
        if (!Sha256Add(&context, job->Stored + done, part)) {
            Sha256Abandon(&context);
            return DigestUnavailable;
        }
        done += part;
        CountHashedBytes(part);
    }
    unsigned char digest[Sha256Size];
    if (!Sha256End(&context, digest))
        return DigestUnavailable;
    // Only the first DigestLength bytes of the hash are compared.
    return memcmp(digest, EntryDigestOf(run->Block, job->Index), DigestLength) == 0 ? DigestMatches : DigestDiffers;
}

DWORD WINAPI TakeJobs(void* context)
{
    EntryDigestRun* run = static_cast<EntryDigestRun*>(context);
    for (;;) {
        // The increment is atomic, so each index goes to one taker only. Next runs past Count at
        // the end, as every taker draws one number too many before it returns.
        LONG i = InterlockedIncrement(&run->Next) - 1;
        if (i >= run->Count)
            return 0;
        EntryDigestJob* job = &run->Jobs[i];
        // Only jobs after the failed one are skipped. If job 5 fails while 3 is being hashed, 3
        // still runs to its end and may become the first failure, while 6 is skipped.
        if (run->Stop || i > run->FirstFailed) {
            job->Result = EntryDigestSkipped;
            continue;
        }
        job->Result = HashJob(run, job);
        // A digest that could not be computed counts as a failure too; a skipped job does not.
        if (job->Result != DigestMatches && job->Result != EntryDigestSkipped)
            LowerFirstFailed(run, i);
    }
}

int ProcessorCount(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? (int)info.dwNumberOfProcessors : 1;
}

// Starts up to threads threads on the run.
void StartThreads(EntryDigestRun* run, int threads, int priority)
{
    if (threads > run->Count)
        threads = run->Count;
    // Started is also the number of valid handles in Threads. When a thread cannot be created, the
    // jobs stay in the common queue for whoever else calls TakeJobs.
    for (run->Started = 0; run->Started < threads; run->Started++) {
        // A hash needs little stack.
        HANDLE thread = CreateThread(0, 64 << 10, TakeJobs, run, CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
        if (!thread)
            break;
        // The thread was created suspended so that it takes no job before its priority is set.
        SetThreadPriority(thread, priority);
        ResumeThread(thread);
        run->Threads[run->Started] = thread;
    }
}

void WaitForThreads(EntryDigestRun* run)
{
    for (int i = 0; i < run->Started; i++) {
        WaitHandlingMessages(run->Threads[i]);
        CloseHandle(run->Threads[i]);
    }
    // With the count back at 0, a second wait finds no closed handle to use.
    run->Started = 0;
}

void PrepareRun(const DigestBlock* block, EntryDigestJob* jobs, int count, EntryDigestRun* run)
{
    run->Block = block;
    run->Jobs = jobs;
    run->Count = count > 0 ? count : 0;
    run->Next = 0;
    // Count stands for no failure: no job index is above it, so nothing is skipped on its account.
    run->FirstFailed = run->Count;
    run->Stop = 0;
    run->Started = 0;
    // Results are set beforehand so that a run stopped with no thread started still reads as
    // skipped.
    for (int i = 0; i < count; i++)
        jobs[i].Result = EntryDigestSkipped;
}

int ThreadsToUse(void)
{
    int n = ProcessorCount();
    // The cap also keeps StartThreads within the Threads array.
    return n > EntryDigestThreads ? EntryDigestThreads : n;
}

} // namespace

void StartEntryDigests(const DigestBlock* block, EntryDigestJob* jobs, int count, EntryDigestRun* run)
{
    PrepareRun(block, jobs, count, run);
    StartThreads(run, ThreadsToUse(), THREAD_PRIORITY_BELOW_NORMAL);
}

// Results are complete only after this returns: even when Next has passed Count, a thread may
// still be hashing the job it took last.
void FinishEntryDigests(EntryDigestRun* run)
{
    // Now the caller waits for them: the threads go on at its priority.
    for (int i = 0; i < run->Started; i++)
        SetThreadPriority(run->Threads[i], GetThreadPriority(GetCurrentThread()));
    // The wizard's thread leaves the hashing to the threads and handles its
    // window's messages meanwhile; any other thread, or one that has no
    // threads to wait for, takes jobs too.
    if (!run->Started || !OnWizardThread())
        TakeJobs(run);
    WaitForThreads(run);
}

void StopEntryDigests(EntryDigestRun* run)
{
    InterlockedExchange(&run->Stop, 1);
    WaitForThreads(run);
}

void CheckEntryDigests(const DigestBlock* block, EntryDigestJob* jobs, int count)
{
    // The run can live on the stack because FinishEntryDigests returns only after its threads have
    // ended.
    EntryDigestRun run;
    PrepareRun(block, jobs, count, &run);
    // This thread works too, unless it is the wizard's (FinishEntryDigests).
    StartThreads(&run, OnWizardThread() ? ThreadsToUse() : ThreadsToUse() - 1, THREAD_PRIORITY_NORMAL);
    FinishEntryDigests(&run);
}
