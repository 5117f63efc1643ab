// Internal to archive/: used by extraction, placement and patching.
// A replacement's pieces written on a thread of its own: the next piece is
// made while the last one goes to the disk. A piece is not copied: it must
// stay as it is until the call that queues the next piece has returned, or
// until EndPieceWriter (the entry reader's pieces do).
#ifndef ARCHIVE_WIN32_PIECE_WRITER_H
#define ARCHIVE_WIN32_PIECE_WRITER_H

#include <windows.h>
#include <stdint.h>

#include "archive/win32/replacement.h"
#include "archive/win32/entry_pieces.h"

struct PieceWriter {
    FileReplacement* File;
    HANDLE Thread;               // 0: the pieces are written right away
    const unsigned char* Data;
    uint32_t Length;
    // The hand-over is a lock and two conditions rather than events: they
    // wait in the process itself, where an event's every set and wait is a
    // call to Wine's server, a few hundred of them for a large file.
    SRWLOCK Lock;
    CONDITION_VARIABLE Posted;   // a piece (or the end) is there to write
    CONDITION_VARIABLE Idle;     // the writer has written what it had
    int Full;                    // a piece is there and not yet written
    int Failed;                  // a write has failed: the rest is not wanted
    // Asked before each piece is handed on: 1 when the rest is not wanted
    // any more (the update run has ended at a file before this one). 0: never.
    int (*Halted)(void* context);
    void* HaltedContext;
};

// Makes writer ready for file. Without overlap (contents that come in one
// piece), or when a thread cannot be had, the pieces are
// written on the caller's thread instead.
void StartPieceWriter(FileReplacement* file, int overlap, PieceWriter* writer);

// Waits until the piece before has been written, then hands this one on.
// 1 to go on, 0 once a write has failed or the writer is halted.
int QueuePiece(PieceWriter* writer, const unsigned char* bytes, uint32_t length);

// Waits until the pieces handed on so far are written (the caller may then
// change them). 1, or 0 once a write has failed.
int AwaitPieces(PieceWriter* writer);

// Waits until every piece is written and releases the thread. The file's
// Intact tells whether all writes succeeded.
void EndPieceWriter(PieceWriter* writer);

// Reads the located entry's contents into file through reader, each piece
// written while the next one is made (contents of one piece are written as
// they come). What ReadEntryPieces gave: EntryPiecesStopped when a write
// failed or halted(context) said so, which stops the expansion within a
// piece. The file is left for FinishReplacement.
int WriteEntryContents(const LocatedEntry* found, EntryReader* reader, FileReplacement* file,
                       int (*halted)(void* context) = 0, void* context = 0);

#endif
