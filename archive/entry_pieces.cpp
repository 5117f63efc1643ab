/*
 * Passes an entry's contents to a sink in pieces, unscrambling and expanding them as the entry's
 * flags require. A reader is opened first to hold the buffers, serves the read of that same entry,
 * and is closed afterwards. The sink can end the read early by returning zero.
 */
#include "archive/entry_pieces.h"

#include <string.h>

#include "archive/format/layout.h"
#include "archive/format/scramble.h"
#include "startup/updater_state.h"

static const char EntryDamagedText[] = "RESOURCE READ ERROR";
static const char NoMemoryText[] = "Can't Allocate Memory !!";

int OpenEntryReader(const LocatedEntry* found, EntryReader* reader)
{
    // Both start null so that the failure path below can close a half-opened reader.
    reader->Window = 0;
    reader->Input = 0;
    const ArchiveEntry* entry = found->Entry;
    if (IsEntryCompressed(entry))
        reader->Window = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, EntryWindowSize));
    // For an uncompressed entry this buffer holds the pieces the sink gets, so its size must match
    // the EntryPieceSize asked for in ReadEntryPieces; otherwise it only feeds the expander.
    if (IsEntryScrambled(entry))
        reader->Input = static_cast<unsigned char*>(
            GlobalAlloc(GMEM_FIXED, IsEntryCompressed(entry) ? EntryInputSize : EntryPieceSize));
    if ((IsEntryCompressed(entry) && !reader->Window) || (IsEntryScrambled(entry) && !reader->Input)) {
        CloseEntryReader(reader);
        ShowUpdaterError(NoMemoryText);
        return 0;
    }
    return 1;
}

void CloseEntryReader(EntryReader* reader)
{
    if (reader->Window)
        GlobalFree(reader->Window);
    if (reader->Input)
        GlobalFree(reader->Input);
    // Nulling makes a second close harmless.
    reader->Window = 0;
    reader->Input = 0;
}

int ReadEntryPieces(const LocatedEntry* found, EntryReader* reader, EntryPieceSink sink, void* context)
{
    const ArchiveEntry* entry = found->Entry;
    const uint32_t storedSize = EntryStoredSize(entry);
    UnscrambledSource unscrambled = { found->Stored, storedSize, 0 };

    if (!IsEntryCompressed(entry)) {
        // Stored bytes go out as one piece without a buffer; an empty entry is done without
        // calling the sink.
        if (!IsEntryScrambled(entry))
            return !storedSize || sink(context, found->Stored, storedSize) ? EntryPiecesDone : EntryPiecesStopped;
        while (unscrambled.Offset < storedSize) {
            uint32_t n = TakeUnscrambled(&unscrambled, reader->Input, EntryPieceSize);
            if (!sink(context, reader->Input, n))
                return EntryPiecesStopped;
        }
        return EntryPiecesDone;
    }

    // Zeroed because each branch fills only its own fields: a source to pull from, or the whole
    // stream in place.
    ExpandInput input = {};
    if (IsEntryScrambled(entry)) {
        input.Source = TakeUnscrambled;
        input.SourceContext = &unscrambled;
        input.Buffer = reader->Input;
        input.BufferSize = EntryInputSize;
    } else {
        input.Stream = found->Stored;
        input.Length = storedSize;
    }
    ExpandOutput output = { reader->Window, EntryWindowSize, sink, context };
    int result = ExpandStream(&input, EntryExpandedSize(entry), &output);
    // Only damage is reported here; a stop by the sink returns without a message.
    if (result == ExpandInvalid) {
        ShowUpdaterError(EntryDamagedText);
        return EntryPiecesDamaged;
    }
    return result == ExpandDone ? EntryPiecesDone : EntryPiecesStopped;
}
