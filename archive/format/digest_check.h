// Checks of an archive's digests against its bytes (see archive/format/digest_block.h
// for the block), and the digests that a writer puts there. Portable; the
// hashing is archive/format/sha256.h's, so whoever links these links one of its
// implementations too.
#ifndef ARCHIVE_DIGEST_CHECK_H
#define ARCHIVE_DIGEST_CHECK_H

#include <stdint.h>

#include "archive/format/digest_block.h"

// Results of the checks: the digest matches, it does not, or the hash could
// not be computed at all (the platform's hash provider failed).
enum { DigestMatches = 1, DigestDiffers = 0, DigestUnavailable = -1 };

// The block's own digest over its bytes before it.
int CheckDigestBlock(const DigestBlock* block);

// The header's 16 bytes as read, followed by the directory's stored bytes.
int CheckHeaderAndDirectory(const DigestBlock* block, const unsigned char* header, const unsigned char* directory,
                            uint32_t directoryLength);

// One entry's stored bytes, as stored.
int CheckEntryDigest(const DigestBlock* block, uint32_t index, const unsigned char* stored, uint32_t storedSize);

// The header-and-directory digest as a writer records it. 1, or 0 when the
// hash could not be computed.
int HeaderAndDirectoryDigest(const unsigned char* header, const unsigned char* directory, uint32_t directoryLength,
                             unsigned char digest[DigestLength]);

#endif
