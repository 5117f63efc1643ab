// Placing a written file behind the next one: in the update run, a new
// file's flush, its move over the target and its times go on on a thread of
// their own while the next entry is expanded. The run still stops at the
// first file that cannot be placed, and no later file takes its place
// before the one before it has: each extraction waits for the file before
// it (SettlePlacement) before it places its own, before it shows a message
// and before it looks at anything that placing could change.
#ifndef ARCHIVE_PLACEMENT_H
#define ARCHIVE_PLACEMENT_H

#include <windows.h>

#include "archive/archive.h"

// Finishes file as FinishReplacement does. While placing is deferred and
// the file is complete, it only begins that and returns 1; the outcome
// comes from SettlePlacement. No file may be waiting to be placed.
int PlaceReplacement(FileReplacement* file, const char* path, const FILETIME* time, int complete);

// 1 while a file is waiting to be placed.
int PlacementPending(void);

#endif
