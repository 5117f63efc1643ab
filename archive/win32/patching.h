// The update run's patching of a file by a delta entry ("?N?name",
// archive/delta/delta_format.h): the target, found by the run's plan to be
// the delta's old version, is read while the new contents go into a
// replacement beside it (archive/win32/replacement.h), hashed as they are made, and
// take the target's place with the delta's time only when their SHA-256 is
// the new file's.
//
// Runs on a worker thread (RunHandlingMessages, startup/message_wait.h):
// it shows nothing and touches none of the run's shared state; it returns
// a code for the wizard's thread, which shows the message. The caller has
// settled the files in flight and checked the delta's digest first.
#ifndef ARCHIVE_WIN32_PATCHING_H
#define ARCHIVE_WIN32_PATCHING_H

#include "archive/format/format.h"

enum PatchResult {
    PatchPlaced,       // the new file is in the target's place
    PatchNotWritten,   // the target could not be read or the new file not written: the target is as it was
    PatchNotNewFile,   // what came out is not the new file (a damaged delta or disk): nothing was placed
    PatchNoMemory      // no room for the applier's buffers: nothing was placed
};

// Patches target, the old version that delta (its record and stored
// bytes, stored as they are) was made from. A read-only target keeps its
// attribute unless the new file takes its place. The new bytes count as
// content bytes as they are made (archive/win32/run_progress.h).
int PatchTarget(const ArchiveEntry* delta, const unsigned char* stored, const char* target);

#endif
