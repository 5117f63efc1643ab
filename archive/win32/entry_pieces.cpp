// An entry's contents in bounded pieces (archive/win32/entry_pieces.h).
#include "archive/win32/entry_pieces.h"

#include <string.h>

#include "archive/format/layout.h"
#include "archive/format/scramble.h"
#include "startup/updater_state.h"

static const char EntryDamagedText[] = "RESOURCE READ ERROR";
static const char NoMemoryText[] = "Can't Allocate Memory !!";

// The loop goes on after a failed allocation, so that all four pointers are set before
// CloseEntryReader looks at them.
int OpenEntryReader(const LocatedEntry* found, EntryReader* reader)
{
    const ArchiveEntry* entry = found->Entry;
    const int compressed = IsEntryCompressed(entry), scrambled = IsEntryScrambled(entry);
    int ok = 1;
    for (int i = 0; i < 2; i++) {
        reader->Window[i] = 0;
        reader->Input[i] = 0;
        if (compressed) {
            reader->Window[i] = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, EntryWindowSize));
            ok = ok && reader->Window[i];
        }
        // A scrambled entry that is not compressed needs two buffers, since the sink may still be
        // using one piece while the next is unscrambled. With compression one is enough: the sink
        // gets pieces of the windows, not of this buffer.
        if (scrambled && (i == 0 || !compressed)) {
            reader->Input[i] =
                static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, compressed ? EntryInputSize : EntryPieceSize));
            ok = ok && reader->Input[i];
        }
    }
    if (!ok) {
        CloseEntryReader(reader);
        return 0;
    }
    return 1;
}

void ShowReaderFailure(int result)
{
    // Any result but EntryPiecesDamaged shows the memory message, 0 from OpenEntryReader included
    // only because both are 0 is not told apart here.
    ShowUpdaterError(result == EntryPiecesDamaged ? EntryDamagedText : NoMemoryText);
}

void CloseEntryReader(EntryReader* reader)
{
    for (int i = 0; i < 2; i++) {
        if (reader->Window[i])
            GlobalFree(reader->Window[i]);
        if (reader->Input[i])
            GlobalFree(reader->Input[i]);
        // Cleared pointers make a second close harmless, as after an OpenEntryReader that failed
        // and closed the reader itself.
        reader->Window[i] = 0;
        reader->Input[i] = 0;
    }
}

int ReadEntryPieces(const LocatedEntry* found, EntryReader* reader, EntryPieceSink sink, void* context)
{
    const ArchiveEntry* entry = found->Entry;
    const uint32_t storedSize = EntryStoredSize(entry);
    // The scrambling key depends on the whole stored length and turns with each word, so a piece
    // cannot be unscrambled as a block of its own. This source carries the full length and the
    // offset reached from one piece to the next.
    UnscrambledSource unscrambled = { found->Stored, storedSize, 0 };

    if (!IsEntryCompressed(entry)) {
        // A plain entry is handed on in place, a piece at a time all the
        // same, so that a sink can stop it between two.
        if (!IsEntryScrambled(entry)) {
            for (uint32_t offset = 0; offset < storedSize; offset += EntryPieceSize) {
                // The last piece is what remains: 2.5 MB goes out as 1 MB, 1 MB and 0.5 MB. An
                // empty entry never calls the sink and is done at once.
                uint32_t n = storedSize - offset < (uint32_t)EntryPieceSize ? storedSize - offset : (uint32_t)EntryPieceSize;
                if (!sink(context, found->Stored + offset, n))
                    return EntryPiecesStopped;
            }
            return EntryPiecesDone;
        }
        // The turn goes 0, 1, 0, so the buffer handed over last is left alone until the sink has
        // returned from the call for the other one.
        for (int turn = 0; unscrambled.Offset < storedSize; turn ^= 1) {
            uint32_t n = TakeUnscrambled(&unscrambled, reader->Input[turn], EntryPieceSize);
            if (!sink(context, reader->Input[turn], n))
                return EntryPiecesStopped;
        }
        return EntryPiecesDone;
    }

    // The expander either pulls its input through Source into Buffer or reads Stream where it
    // lies; the fields of the way not taken stay zero.
    ExpandInput input = {};
    if (IsEntryScrambled(entry)) {
        input.Source = TakeUnscrambled;
        input.SourceContext = &unscrambled;
        input.Buffer = reader->Input[0];
        input.BufferSize = EntryInputSize;
    } else {
        input.Stream = found->Stored;
        input.Length = storedSize;
    }
    // The sink goes straight to the expander with both windows, so pieces reach it before the
    // stream's end has been checked.
    ExpandOutput output = { reader->Window[0], EntryWindowSize, sink, context, reader->Window[1] };
    int result = ExpandStream(&input, EntryExpandedSize(entry), &output);
    if (result == ExpandInvalid)
        return EntryPiecesDamaged;
    return result == ExpandDone ? EntryPiecesDone : EntryPiecesStopped;
}
