// The SHA-256 of the files that the update run may patch, which tells their
// version: hashed ahead on a thread of its own while the wizard waits for
// the player, and taken from there while the file is still the one that was
// hashed (the same path, size, last-write and change times and file index);
// hashed again otherwise. The update run's plan asks for them
// (wizard/run_plan.cpp); the clean-up stops the thread.
#ifndef ARCHIVE_WIN32_TARGET_HASHES_H
#define ARCHIVE_WIN32_TARGET_HASHES_H

#include <stdint.h>

#include "archive/format/sha256.h"

// Begins hashing the count targets on one thread below normal priority and
// returns at once. Begun once per process (later calls do nothing); shows
// nothing.
void BeginHashingTargets(const char* const* targets, int count);

// The SHA-256 of target, a file of size bytes: as hashed ahead where the
// file is still that one (waiting for the thread to get there), else read
// now. The bytes hashed count as hashed in the run's progress
// (archive/win32/run_progress.h). 1, or 0 when the file cannot be read whole or is
// not of that size. Any thread but the wizard's, which it would keep from
// its messages.
int TargetDigest(const char* target, uint64_t size, unsigned char digest[Sha256Size]);

// Stops the thread within a megabyte and forgets the digests.
void StopHashingTargets(void);

#endif
