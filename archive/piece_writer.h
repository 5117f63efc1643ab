// A replacement's pieces written on a thread of its own: the next piece is
// expanded while the last one goes to the disk. Each piece is copied into
// one of two buffers of EntryWindowSize bytes, unless it lies in memory that
// stays as it is until the writer has ended (the payload image).
#ifndef ARCHIVE_PIECE_WRITER_H
#define ARCHIVE_PIECE_WRITER_H

#include <windows.h>
#include <stdint.h>

#include "archive/archive.h"

struct PieceWriter {
    FileReplacement* File;
    HANDLE Thread;               // 0: the pieces are written right away
    unsigned char* Buffers[2];
    const unsigned char* Data[2];
    uint32_t Length[2];
    HANDLE Filled[2];            // the writer may write the slot
    HANDLE Emptied[2];           // the slot may be filled again
    volatile LONG Failed;        // a write has failed: the rest is not wanted
    int Slot;                    // the next slot to fill
};

// Makes writer ready for file. Without overlap (contents that come in one
// piece), or when a thread, its events or its buffers cannot be had, the
// pieces are written on the caller's thread instead.
void StartPieceWriter(FileReplacement* file, int overlap, PieceWriter* writer);

// Queues a piece of length bytes (at most EntryWindowSize unless stable).
// stable: bytes stay unchanged until EndPieceWriter and are not copied.
// 1 to go on, 0 once a write has failed.
int QueuePiece(PieceWriter* writer, const unsigned char* bytes, uint32_t length, int stable);

// Waits until every queued piece is written and releases the thread and
// the buffers. The file's Written tells whether all writes succeeded.
void EndPieceWriter(PieceWriter* writer);

#endif
