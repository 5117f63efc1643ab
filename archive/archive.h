// The updater's archive: its payload resource, the directory loaded at
// start-up, look-up of entries and their extraction to disk.
#ifndef ARCHIVE_ARCHIVE_H
#define ARCHIVE_ARCHIVE_H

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
extern ArchiveDirectory* OpenDirectory;   // global heap block, released by the clean-up

// Binds the resource functions, then finds, sizes, loads and locks resource
// "UPDATE" 102 of the updater's own module. 1 and *image filled, or 0.
int LocatePayload(PayloadImage* image);

// Loads the directory of the image into a new fixed global heap block.
// Returns the block, or 0. Shows no message.
ArchiveDirectory* OpenArchive(const PayloadImage* image);

// Contents of the named entry of OpenDirectory/Payload, expanded; *size gets
// ExpandedSize. Returns 0 after its own message. Release the result with
// ReleaseArchiveEntry.
const unsigned char* FindArchiveEntry(const char* name, uint32_t* size);
void ReleaseArchiveEntry(const unsigned char* contents);

// Digests of the payload (recorded by the publisher's tool): the digest
// block and the header and directory of the open archive. 1 when they match
// or the archive carries none; 0 after a message that the download is
// damaged (or that it could not be checked).
int CheckArchiveDigests(void);
// The named entry's stored bytes against its digest, once per entry: 1 when
// they match, when the archive carries no digests or has no such entry; 0
// after a message that names the damaged entry. FindArchiveEntry and
// ExtractArchiveEntry check their entry this way; the update run checks all
// of its entries before it writes anything.
int CheckArchiveEntry(const char* name);
// The same for count names, as if each were checked in turn until one fails
// (the same message), but with the entries hashed side by side.
int CheckArchiveEntries(const char* const* names, int count);
// The stored bytes of the named entries (each entry once) that
// CheckArchiveEntries hashes when none has been checked yet: 0 for an
// archive without digests. *contents gets the expanded bytes of every name
// found (a name given twice counted twice). Shows nothing.
uint64_t CheckedBytesOfEntries(const char* const* names, int count, uint64_t* contents);
// Begins hashing the named entries in the background and returns at once,
// so that the update run finds them checked. Shows nothing: the run's own
// check reports what is wrong. Forgetting the checked entries stops it.
void BeginCheckingEntries(const char* const* names, int count);
// Forgets which entries have been checked (the clean-up), after it has
// stopped a check begun in the background.
void ForgetCheckedEntries(void);

// Writes the named entry to target with its timestamp. 1 when written (or left
// alone under newerOnly because the existing file is later), 0 on failure.
// While placing is deferred, 1 may also mean that the file is still being
// written or placed: SettlePlacement tells.
int ExtractArchiveEntry(const char* name, const char* target, int newerOnly);

// The update run: with on, each begun file is read, written, flushed and
// moved into its place on a thread of its own, two read at a time, while
// the run goes on to the next entry (see archive/placement.h); with 0, as
// before. Either way, the files in flight are waited for.
void DeferPlacement(int on);
// Waits for the files in flight, if any. 1 when every file since
// DeferPlacement(1) was placed, 0 when one could not be (from then on, an
// extraction writes nothing and returns 0). Shows "RESOURCE READ ERROR"
// when that file's contents turned out damaged.
int SettlePlacement(void);
// While placing is deferred: waits for the files in flight when one of them
// could meet path (the same name in any folder). 0 when a placing failed.
int SettlePlacementBefore(const char* path);

// Creates or replaces path with exactly length bytes of data and, when time
// is given, that creation, last-access and last-write time. 1 on success; on
// failure an existing file keeps its old contents.
int WriteWholeFile(const char* path, const void* data, uint32_t length, const FILETIME* time);

// The same in steps, for contents that come in pieces: BeginReplacement
// creates the new file beside path (0 when path is a folder, or read-only
// and overReadOnly is 0, or no file can be created there); WriteReplacement
// appends a piece (0 once a
// write has failed or come short); FinishReplacement stamps the times, puts
// the file on the disk and in path's place when complete is 1 and every
// piece was written, and returns 1 for that; otherwise it removes the new
// file, leaves path as it was and returns 0. Every begun replacement is
// finished. FlushReplacement may stamp the times and put the file on the
// disk before that, once every piece is written, so that FinishReplacement
// only moves it (0 when that failed: FinishReplacement then fails too).
// A read-only path taken with overReadOnly gets normal attributes right
// before the new file takes its place, and not before: a file that is never
// placed leaves path's attributes as they were.
struct FileReplacement {
    HANDLE File;
    int Written;
    int Flushed;
    int ClearsReadOnly;
    char Temporary[MAX_PATH];
};
int BeginReplacement(const char* path, FileReplacement* replacement, int overReadOnly = 0);
int WriteReplacement(FileReplacement* replacement, const void* data, uint32_t length);
int FlushReplacement(FileReplacement* replacement, const FILETIME* time);
int FinishReplacement(FileReplacement* replacement, const char* path, const FILETIME* time, int complete);

// The name under which WriteWholeFile first puts target's new contents,
// "~qz" + 8 hex digits + ".tmp" in target's folder, the same in every run: a
// file under it is what a run killed while writing target left behind, and
// the next write of target removes it. 1 and the name (MAX_PATH bytes), or 0
// when it would not fit.
enum { TemporaryNameLength = 15 };
int FirstTemporaryName(const char* target, char* name);

// Length of the folder part of path, up to and including its last "\" or
// "/" (or the colon of a bare drive name); 0 when path names no folder.
// Double-byte characters are stepped over.
size_t FolderLength(const char* path);

// Free bytes available to the caller on a drive ("C:"). 1 and *freeBytes, or 0
// when the number cannot be had. Replaceable so that tests can set the figure.
typedef int (*FreeSpaceQueryFunction)(const char* drive, uint64_t* freeBytes);
extern FreeSpaceQueryFunction QueryFreeSpace;

#endif
