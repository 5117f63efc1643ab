// Extraction of entries to disk for the update run (wizard/run_update.cpp):
// an entry written to its target with its time, optionally on threads of
// their own while the run goes on (deferred placement), and the free-space
// figure the run checks first.
#ifndef ARCHIVE_EXTRACTION_H
#define ARCHIVE_EXTRACTION_H

#include <stdint.h>

// Writes the named entry to target with its timestamp. 1 when written (or left
// alone under newerOnly because the existing file is later), 0 on failure.
// While placing is deferred, 1 may also mean that the file is still being
// written or placed: SettlePlacement tells.
int ExtractArchiveEntry(const char* name, const char* target, int newerOnly);

// The update run: with on, each begun file is read, written, flushed and
// moved into its place on a thread of its own, two read at a time, while
// the run goes on to the next entry (see archive/placement.h); with 0, each
// file is placed before ExtractArchiveEntry returns. Either way, the files
// in flight are waited for.
void DeferPlacement(int on);
// Waits for the files in flight, if any. 1 when every file since
// DeferPlacement(1) was placed, 0 when one could not be (from then on, an
// extraction writes nothing and returns 0). Shows "RESOURCE READ ERROR"
// when that file's contents turned out damaged.
int SettlePlacement(void);
// While placing is deferred: waits for the files in flight when one of them
// could meet path (the same name in any folder). 0 when a placing failed.
int SettlePlacementBefore(const char* path);

// Delta entries ("?N?name", archive/delta/delta_format.h) of an update
// entry: what its target needs, decided before the run writes anything.
enum DeltaPlanKind {
    DeltaPlanNone,        // the archive holds no delta of it: extract the entry
    DeltaPlanCurrent,     // the target is the new version already: nothing to do
    DeltaPlanPatch,       // the target is the old version of Entry: patch it
    DeltaPlanWhole,       // neither (or no target), but the whole entry is there: extract it
    DeltaPlanUnmatched,   // neither, and no whole entry: the update cannot apply
    DeltaPlanFailed       // after a message: a delta is damaged, or no memory
};
struct DeltaPlan {
    char Entry[260];      // the delta entry to apply, for DeltaPlanPatch
};
// What planning and patching target through the deltas of name will count
// in the run's progress (archive/run_progress.h), from the deltas' headers
// alone: *hashBytes, the target's size when it is one the deltas know (it is
// hashed then), and *newBytes, the largest new size. 1 when the archive
// holds a delta of name, 0 (both 0) when not.
int DeltaWork(const char* name, const char* target, uint64_t* hashBytes, uint64_t* newBytes);

// Looks at every delta of name (each well formed, or the damage message),
// then hashes target when its size is one they know (counted as hashed
// bytes), or takes its digest from the hashing ahead below when the file is
// still the one hashed there. Returns the kind.
int PlanDeltaEntry(const char* name, const char* target, DeltaPlan* plan);

// Hashing ahead: while the wizard waits for the player, one thread hashes
// the targets (count of them, each the target of names[i]) whose size a
// delta of that name knows, so that the run finds their digests. The
// first PlanDeltaEntry waits for it and counts what it hashed as hashed
// bytes; a digest is taken for a file only while it keeps the path, size,
// last-write and change times and file index it had when hashed. Begun
// once; shows nothing.
void BeginHashingTargets(const char* const* names, const char* const* targets, int count);
// Waits until the thread has hashed every target (PlanDeltaEntry does).
void FinishHashingTargets(void);
// Stops the thread within a megabyte and forgets the digests (the clean-up).
void StopHashingTargets(void);

// Patches target (the old version of deltaName's file, as planned) after
// the files in flight are in their places: the new contents go into a
// replacement while they are hashed, and take the target's place with the
// delta's time only when their SHA-256 is the new file's (otherwise the
// damaged-download message). The new bytes count as content bytes as they
// are made. Under newerOnly a target last written after that time is left
// alone (its new size counted all the same). 1 when done, 0 on failure.
int PatchArchiveEntry(const char* deltaName, const char* target, int newerOnly);

// Free bytes available to the caller on a drive ("C:"). 1 and *freeBytes, or 0
// when the number cannot be had. Replaceable so that tests can set the figure.
typedef int (*FreeSpaceQueryFunction)(const char* drive, uint64_t* freeBytes);
extern FreeSpaceQueryFunction QueryFreeSpace;

#endif
