// Internal to archive/: the deferred placement behind extraction.h.
// Files finished behind the run: in the update run, a begun file's
// contents are read, expanded and written, flushed, moved over its target
// and stamped on a thread of its own, two of them read at a time, while
// the run goes on to the next entry. The files still take their places in the
// order of the run, and the run stops at the first that cannot be read or
// placed: no later file takes its place, and no later target changes at all
// (a later file's read-only attribute goes right before its move; files in
// flight behind the failed one stop expanding at once and their new files
// are removed). The run's own thread handles the wizard's messages while it
// waits for them (startup/message_wait.h). An extraction waits for the files
// in flight (SettlePlacement) before it shows a message and before it
// looks at anything that they could change, and its room test counts what
// they are still to write.
#ifndef ARCHIVE_WIN32_PLACEMENT_H
#define ARCHIVE_WIN32_PLACEMENT_H

#include <windows.h>

#include "archive/win32/extraction.h"
#include "archive/win32/replacement.h"
#include "archive/win32/entry_pieces.h"

// While deferring: hands the rest of a begun file to a thread of its own,
// the reader (of found, size bytes of contents) and the replacement with
// it, and returns 1; whether it was placed comes from SettlePlacement.
// It first makes room in flight (MakeRoomInFlight). 0 when it
// does not take the file (not deferring, or no thread could be had): the
// caller finishes it itself; -1 when a file since DeferPlacement(1) was not
// placed: the caller writes nothing more (FinishReplacement, incomplete).
int HandOffFile(const LocatedEntry* found, EntryReader* reader, FileReplacement* file, const char* path,
                const FILETIME* time, uint32_t size);

// While deferring: waits until one more file can be read behind the run
// (two are read at a time, four in flight). Called before a reader's blocks
// are allocated, so that no more than two readers hold theirs. 1, or 0 when
// a file since DeferPlacement(1) was not placed (found out here, if not
// before): the caller then writes nothing.
int MakeRoomInFlight(void);

// The bytes that files in flight are still to write, at most (their whole
// sizes, until each has written all of its contents).
uint64_t BytesInFlight(void);

// 1 while a file is in flight.
int PlacementPending(void);

#endif
