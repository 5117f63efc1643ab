#include "archive/entry_pieces.h"

#include <string.h>

#include "archive/format/layout.h"
#include "archive/format/scramble.h"
#include "startup/updater_state.h"

static const char EntryDamagedText[] = "RESOURCE READ ERROR";
static const char NoMemoryText[] = "Can't Allocate Memory !!";

namespace {

// The stored bytes of a scrambled entry, unscrambled piece by piece as they
// are taken: each byte of the image is read once.
struct UnscrambledSource {
    const unsigned char* Stored;
    uint32_t StoredSize;
    uint32_t Offset;
};

uint32_t TakeUnscrambled(void* context, unsigned char* to, uint32_t room)
{
    UnscrambledSource* s = static_cast<UnscrambledSource*>(context);
    uint32_t n = s->StoredSize - s->Offset;
    if (n > room)
        n = room & ~3u;          // the next piece starts on a whole word
    memcpy(to, s->Stored + s->Offset, n);
    ScramblePart(to, n, s->StoredSize, s->Offset);
    s->Offset += n;
    return n;
}

} // namespace

int OpenEntryReader(const LocatedEntry* found, EntryReader* reader)
{
    reader->Window = 0;
    reader->Input = 0;
    const ArchiveEntry* entry = found->Entry;
    if (IsEntryCompressed(entry))
        reader->Window = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, EntryWindowSize));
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
    reader->Window = 0;
    reader->Input = 0;
}

int ReadEntryPieces(const LocatedEntry* found, EntryReader* reader, EntryPieceSink sink, void* context)
{
    const ArchiveEntry* entry = found->Entry;
    const uint32_t storedSize = EntryStoredSize(entry);
    UnscrambledSource unscrambled = { found->Stored, storedSize, 0 };

    if (!IsEntryCompressed(entry)) {
        if (!IsEntryScrambled(entry))
            return !storedSize || sink(context, found->Stored, storedSize) ? EntryPiecesDone : EntryPiecesStopped;
        while (unscrambled.Offset < storedSize) {
            uint32_t n = TakeUnscrambled(&unscrambled, reader->Input, EntryPieceSize);
            if (!sink(context, reader->Input, n))
                return EntryPiecesStopped;
        }
        return EntryPiecesDone;
    }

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
    if (result == ExpandInvalid) {
        ShowUpdaterError(EntryDamagedText);
        return EntryPiecesDamaged;
    }
    return result == ExpandDone ? EntryPiecesDone : EntryPiecesStopped;
}
