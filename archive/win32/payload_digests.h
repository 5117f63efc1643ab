// The payload's digests, recorded by the publisher's tool: the digest block,
// the header and directory, and each entry's stored bytes. Start-up checks
// the archive once; entry reads and extraction check their entry; the
// update run checks all of its entries before it writes anything, after the
// wizard has begun that in the background.
#ifndef ARCHIVE_WIN32_PAYLOAD_DIGESTS_H
#define ARCHIVE_WIN32_PAYLOAD_DIGESTS_H

#include <stdint.h>

// The digest block and the header and directory of the open archive. 1 when
// they match or the archive carries none; 0 after a message that the
// download is damaged (or that it could not be checked).
int CheckArchiveDigests(void);
// The named entry's stored bytes against its digest, once per entry: 1 when
// they match, when the archive carries no digests or has no such entry; 0
// after a message that names the damaged entry. FindArchiveEntry and
// ExtractArchiveEntry check their entry this way.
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
// Past 192 names (more than the run ever reads) it begins nothing, and the
// run checks them all itself.
void BeginCheckingEntries(const char* const* names, int count);
// The message that the named entry's data is damaged: for contents that
// turn out wrong after their stored bytes matched (a delta's result).
void ShowDamagedEntry(const char* name);

// Stops a check begun in the background and forgets which entries have been
// checked. The clean-up calls it before it frees the directory.
void ForgetCheckedEntries(void);

#endif
