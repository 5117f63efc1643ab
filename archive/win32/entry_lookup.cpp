// The look-up of entries in the loaded directory (archive/win32/entry_lookup.h).
#include "archive/win32/entry_lookup.h"

#include <string.h>

#include "archive/codec/expand.h"
#include "archive/format/layout.h"
#include "archive/format/scramble.h"
#include "startup/updater_state.h"

static const char EntryMissingText[] = "Can't Find File in Resource !!";
static const char EntryDamagedText[] = "RESOURCE READ ERROR";
static const char NoMemoryText[] = "Can't Allocate Memory !!";

// The position of an entry's bytes is summed up from the stored sizes of the entries before it, so
// the walk cannot jump ahead to a name. Among entries of equal name the first decides, even when
// it is damaged.
int LocateArchiveEntry(const char* name, LocatedEntry* found)
{
    if (!LoadedDirectory)
        return EntryMissing;
    const uint32_t count = HeaderEntryCount(&LoadedDirectory->Header);
    uint64_t dataOffset = ArchiveHeaderSize;
    for (uint32_t i = 0; i < count; i++) {
        const ArchiveEntry* entry = &LoadedDirectory->Entries[i];
        if (lstrcmpiA(entry->Name, name) == 0) {
            // The bounds are tested before a pointer into the image is made from the offset;
            // entries passed on the way are not tested here.
            if (!EntryFitsImage(entry, dataOffset, Payload.Size))
                return EntryDamaged;
            found->Entry = entry;
            found->Stored = Payload.Address + dataOffset;
            return EntryFound;
        }
        dataOffset = NextDataOffset(dataOffset, EntryStoredSize(entry));
    }
    return EntryMissing;
}

void ShowLookupFailure(int result)
{
    // Any result other than EntryDamaged gets the text for a missing entry.
    ShowUpdaterError(result == EntryDamaged ? EntryDamagedText : EntryMissingText);
}

// A fixed block of size bytes; a block of 0 bytes is asked for as 1 byte, so
// that an empty entry still has an address of its own.
static unsigned char* AllocateBlock(uint32_t size)
{
    return static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, size ? size : 1));
}

// Unscrambling comes before expanding, because the scrambling lies over the compressed stream. The
// two outputs are set on success only, so a caller must not release *owned after a 0.
int ReadEntryContents(const LocatedEntry* found, const unsigned char** contents, unsigned char** owned)
{
    const ArchiveEntry* entry = found->Entry;
    const uint32_t storedSize = EntryStoredSize(entry);
    const uint32_t expandedSize = EntryExpandedSize(entry);
    const unsigned char* stored = found->Stored;
    unsigned char* copy = 0;

    if (IsEntryScrambled(entry)) {
        // ScrambleBlock works in place, so it is given a copy and the image keeps its bytes.
        copy = AllocateBlock(storedSize);
        if (!copy) {
            ShowUpdaterError(NoMemoryText);
            return 0;
        }
        memcpy(copy, stored, storedSize);
        ScrambleBlock(copy, storedSize);
        stored = copy;
    }

    // For an entry that is not scrambled either, copy is still 0 here, which tells the caller that
    // there is nothing to free.
    if (!IsEntryCompressed(entry)) {
        *contents = stored;
        *owned = copy;
        return 1;
    }

    unsigned char* expanded = AllocateBlock(expandedSize);
    if (!expanded) {
        if (copy)
            GlobalFree(copy);
        ShowUpdaterError(NoMemoryText);
        return 0;
    }
    int ok = ExpandBlock(expanded, expandedSize, stored, storedSize);
    // The stream has been used up whether or not it expanded well, so the copy goes on both paths;
    // stored may point into it and must not be read after this.
    if (copy)
        GlobalFree(copy);
    if (!ok) {
        GlobalFree(expanded);
        ShowUpdaterError(EntryDamagedText);
        return 0;
    }
    *contents = expanded;
    *owned = expanded;
    return 1;
}
