// Extraction of entries to disk for the update run (wizard/run_update.cpp):
// an entry written to its target with its time, optionally on threads of
// their own while the run goes on (deferred placement), and the free-space
// figure the run checks first.
#ifndef ARCHIVE_WIN32_EXTRACTION_H
#define ARCHIVE_WIN32_EXTRACTION_H

#include <stdint.h>

// Writes the named entry to target with its timestamp. 1 when written (or left
// alone under newerOnly because the existing file is later: its bytes are
// not counted as written then), 0 on failure.
// While placing is deferred, 1 may also mean that the file is still being
// written or placed: SettlePlacement tells.
int ExtractArchiveEntry(const char* name, const char* target, int newerOnly);

// The update run: with on, each begun file is read, written, flushed and
// moved into its place on a thread of its own, two read at a time, while
// the run goes on to the next entry (see archive/win32/placement.h); with 0, each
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

// Whether the drive of target ("X:..." paths; others count as having room)
// can take size more bytes besides what the files in flight are still to
// write: 1 when it can or its free space cannot be told, 0 after the message
// that names the shortfall. ExtractArchiveEntry asks it for each entry; a
// patch asks it for the new file's size before it writes anything.
int DriveHasRoom(const char* target, uint64_t size);

// Free bytes available to the caller on a drive ("C:"). 1 and *freeBytes, or 0
// when the number cannot be had. Replaceable so that tests can set the figure.
typedef int (*FreeSpaceQueryFunction)(const char* drive, uint64_t* freeBytes);
extern FreeSpaceQueryFunction QueryFreeSpace;

#endif
