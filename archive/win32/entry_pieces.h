// Internal to archive/: used by extraction and placement.
// An entry's contents in bounded pieces, for extraction: whatever an
// entry's size, it takes at most 2 * EntryWindowSize + EntryInputSize bytes
// of memory. A compressed entry is expanded through two windows in turn; a
// scrambled one is unscrambled piece by piece into two buffers in turn; a
// plain one is handed on in place. Each piece stays as it is until the
// sink's call for the next one has returned, or the reading has ended: the
// sink may have it written on another thread meanwhile.
#ifndef ARCHIVE_WIN32_ENTRY_PIECES_H
#define ARCHIVE_WIN32_ENTRY_PIECES_H

#include "archive/win32/entry_lookup.h"
#include "archive/codec/expand.h"

enum {
    EntryPieceSize = 1 << 20,                        // what the reader hands on at once, at most
    EntryWindowSize = ExpandHistory + EntryPieceSize,
    EntryInputSize = 256 << 10                       // unscrambled stream of a compressed entry
};

// Takes the next length bytes of the contents. 1 to go on, 0 to stop.
typedef int (*EntryPieceSink)(void* context, const unsigned char* bytes, uint32_t length);

// The blocks of one reading, from the global heap.
struct EntryReader {
    unsigned char* Window[2];    // compressed entries
    unsigned char* Input[2];     // scrambled entries: the stream's pieces (one buffer) or the contents' (two)
};

// Allocates the blocks that the entry needs (none for a plain one). 1, or 0
// when they cannot be had (nothing shown: ShowReaderFailure(0) shows it).
int OpenEntryReader(const LocatedEntry* found, EntryReader* reader);

// Results of ReadEntryPieces.
enum { EntryPiecesDone = 1, EntryPiecesDamaged = 0, EntryPiecesStopped = -1 };

// Hands the entry's contents, ExpandedSize bytes, to sink in order.
// EntryPiecesDamaged when a compressed entry does not expand to exactly
// ExpandedSize bytes (the sink may have had part of it; nothing shown:
// ShowReaderFailure shows it); EntryPiecesStopped when the sink said stop.
// The payload image is never changed.
int ReadEntryPieces(const LocatedEntry* found, EntryReader* reader, EntryPieceSink sink, void* context);

// The message of a reader that could not be opened (0): "Can't Allocate
// Memory !!", or of EntryPiecesDamaged: "RESOURCE READ ERROR".
void ShowReaderFailure(int result);

void CloseEntryReader(EntryReader* reader);

#endif
