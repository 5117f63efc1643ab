// How far the work behind the update run has come, for its progress
// display: the bytes hashed (entries' stored data against their digests,
// and files that deltas are to patch, to find their version), and the bytes
// of entries' contents done: written to new files (a patched file's new
// bytes included), or left as they are where the existing file is later. Counted by the threads that do
// that work (the digest threads, the piece writers, the extraction), from
// the start of the process on. The update run reads them (wizard/).
#ifndef ARCHIVE_WIN32_RUN_PROGRESS_H
#define ARCHIVE_WIN32_RUN_PROGRESS_H

#include <stdint.h>

void CountHashedBytes(uint32_t bytes);
void CountContentBytes(uint64_t bytes);
uint64_t HashedBytes(void);
uint64_t ContentBytes(void);

#endif
