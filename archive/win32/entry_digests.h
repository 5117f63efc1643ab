// Internal to archive/: the threads behind payload_digests.h.
// The digests of several entries at once: each entry's stored bytes are
// hashed on their own, so the entries are shared out among a few threads,
// one per processor (at most EntryDigestThreads). The threads may also run
// in the background while the wizard waits for the player, and be stopped.
#ifndef ARCHIVE_WIN32_ENTRY_DIGESTS_H
#define ARCHIVE_WIN32_ENTRY_DIGESTS_H

#include <windows.h>
#include <stdint.h>

#include "archive/format/digest_block.h"

enum { EntryDigestThreads = 4 };

// One entry to check. Result is DigestMatches, DigestDiffers or
// DigestUnavailable (as CheckEntryDigest gives them), or EntryDigestSkipped
// when an earlier job had failed already or the run was stopped.
struct EntryDigestJob {
    uint32_t Index;
    const unsigned char* Stored;
    uint32_t Size;
    int Result;
};

enum { EntryDigestSkipped = 2 };

// A run of jobs under way. The jobs and the block must stay in place until
// it is finished or stopped.
struct EntryDigestRun {
    const DigestBlock* Block;
    EntryDigestJob* Jobs;
    LONG Count;
    volatile LONG Next;          // the next job to take
    volatile LONG FirstFailed;   // the lowest failed job so far, or Count
    volatile LONG Stop;
    HANDLE Threads[EntryDigestThreads];
    int Started;
};

// Starts the jobs on threads of their own, below normal priority, and
// returns. A job is skipped once a job before it has failed: the first
// failure in order is always known. Threads that cannot be had leave their
// share to FinishEntryDigests.
void StartEntryDigests(const DigestBlock* block, EntryDigestJob* jobs, int count, EntryDigestRun* run);

// Takes the jobs that no thread has taken yet on this thread (not on the
// wizard's, while threads run: it handles its messages instead), then waits
// for the others: every job has its result.
void FinishEntryDigests(EntryDigestRun* run);

// Asks the threads to stop (within a megabyte of hashing) and waits for
// them; jobs not done are EntryDigestSkipped.
void StopEntryDigests(EntryDigestRun* run);

// Start and finish in one: the jobs checked side by side, this thread
// among the threads.
void CheckEntryDigests(const DigestBlock* block, EntryDigestJob* jobs, int count);

#endif
