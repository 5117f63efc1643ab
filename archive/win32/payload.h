// The archive inside the updater: its payload resource, the directory loaded
// at start-up and the look-up of entries by name. Start-up loads it
// (startup/run_updater.cpp); the settings, the agreement page and the update
// run read entries through it; the clean-up frees the directory.
#ifndef ARCHIVE_WIN32_PAYLOAD_H
#define ARCHIVE_WIN32_PAYLOAD_H

#include <windows.h>
#include <stdint.h>

#include "archive/format/format.h"

// Where the archive's bytes come from. Memory mode: Address and a Size that
// is not 0. File mode: Size 0 and Address holds a NUL-terminated file path.
struct PayloadImage {
    const unsigned char* Address;
    uint32_t Size;
};

extern PayloadImage Payload;              // the locked resource, never released
extern ArchiveDirectory* LoadedDirectory; // global heap block, released by the clean-up

// Binds the resource functions, then finds, sizes, loads and locks resource
// "UPDATE" 102 of the updater's own module. 1 and *image filled, or 0.
int LocatePayload(PayloadImage* image);

// Loads the directory of the image into a new fixed global heap block.
// Returns the block, or 0. Shows no message.
ArchiveDirectory* OpenArchive(const PayloadImage* image);

// Contents of the named entry of LoadedDirectory/Payload, expanded; *size
// gets ExpandedSize. Returns 0 after its own message. Release the result
// with ReleaseArchiveEntry.
const unsigned char* FindArchiveEntry(const char* name, uint32_t* size);
// 1 when the archive holds an entry of that name. Shows nothing.
int ArchiveHasEntry(const char* name);
// 1 and *size (its ExpandedSize) when the archive holds an entry of that
// name whose bytes lie within the payload. Shows nothing.
int ExpandedSizeOfEntry(const char* name, uint32_t* size);
void ReleaseArchiveEntry(const unsigned char* contents);

#endif
