// FindArchiveEntry and the entry queries of archive/win32/payload.h.
#include "archive/win32/payload.h"

#include "archive/format/layout.h"
#include "archive/win32/entry_lookup.h"

const unsigned char* FindArchiveEntry(const char* name, uint32_t* size)
{
    LocatedEntry found;
    int result = LocateArchiveEntry(name, &found);
    if (result != EntryFound) {
        ShowLookupFailure(result);
        return 0;
    }
    if (!CheckLocatedEntry(&found))
        return 0;
    // A scrambled entry is unscrambled in a copy of its own, like a
    // compressed one is expanded into a block of its own.
    const unsigned char* contents;
    unsigned char* owned;
    if (!ReadEntryContents(&found, &contents, &owned))
        return 0;
    if (size)
        *size = EntryExpandedSize(found.Entry);
    return contents;
}

void ReleaseArchiveEntry(const unsigned char* contents)
{
    // Contents inside the payload image belong to the executable's resources;
    // anything else is a block that FindArchiveEntry allocated.
    if (!contents)
        return;
    uintptr_t address = reinterpret_cast<uintptr_t>(contents);
    uintptr_t start = reinterpret_cast<uintptr_t>(Payload.Address);
    if (Payload.Size != 0 && address >= start && address <= start + Payload.Size)
        return;
    GlobalFree(const_cast<unsigned char*>(contents));
}

int ArchiveHasEntry(const char* name)
{
    LocatedEntry found;
    return LocateArchiveEntry(name, &found) != EntryMissing;
}

int ExpandedSizeOfEntry(const char* name, uint32_t* size)
{
    LocatedEntry found;
    if (LocateArchiveEntry(name, &found) != EntryFound)
        return 0;
    *size = EntryExpandedSize(found.Entry);
    return 1;
}
