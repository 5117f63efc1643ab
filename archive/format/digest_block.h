// The digest block: SHA-256 digests of an archive's header and directory and
// of every entry's stored bytes, kept where a reader that knows nothing of it
// never looks: in the gap between the end of the data area and the
// directory. Readers that only follow the archive layout find the entries by
// the running DataOffset and the directory by DirectoryOffset, and Flags bit
// 2 is not one they examine, so they read an archive with digests as one
// without. Readers of digests find the block by its own head, not by that bit.
//
// Block at the data-area end (little-endian):
//   0   "QZ2D"
//   4   algorithm, 1 = SHA-256
//   8   entry count (the header's EntryCount)
//   12  block length, 16 + 32 × (EntryCount + 2)
//   16  digest of the 16 header bytes (as written, bit 2 set) followed by
//       the directory's stored bytes
//   48  one digest per entry of its StoredSize stored bytes as stored
//       (after compression and scrambling), in directory order
//   end - 32: digest of every byte of the block before it
// The writer puts the directory right behind the block.
//
// This file knows the layout only; the hashing is archive/format/sha256.h's and the
// checks that use it are archive/format/digest_check.h's. Portable: no Win32.
#ifndef ARCHIVE_DIGEST_BLOCK_H
#define ARCHIVE_DIGEST_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "archive/format/format.h"

enum {
    ArchiveFlagDigests = 4,        // Flags bit 2: set by our writer with the block; not relied on
    DigestAlgorithmSha256 = 1,
    DigestLength = 32,
    DigestBlockHeadSize = 16,
    DigestBlockHeaderDigest = 16   // offset of the header-and-directory digest
};

static const unsigned char DigestBlockMagic[4] = { 'Q', 'Z', '2', 'D' };

// 16 + 32 × (entryCount + 2) into *length; 0 when that does not fit in 32 bits.
int DigestBlockLength(uint32_t entryCount, uint32_t* length);

// Where the data area ends: behind the last entry's stored bytes raised to a
// multiple of 16; 16 for an archive without entries. 64-bit: never wraps.
uint64_t DataAreaEnd(const ArchiveEntry* entries, uint32_t entryCount);

// The directory's stored bytes as the header digest covers them: EntryCount
// × 280 bytes at DirectoryOffset for a plain directory, from DirectoryOffset
// to the end of the image for a compressed one. 0 when they do not lie
// within the image.
int StoredDirectorySpan(const ArchiveHeader* header, uint32_t imageSize, uint32_t* offset, uint32_t* length);

enum { DigestsAbsent = 0, DigestsPresent = 1, DigestsDamaged = -1 };

// A block found in an image. Its digests are not checked yet.
struct DigestBlock {
    const unsigned char* Block;            // Length bytes
    uint32_t Length;
    uint32_t EntryCount;
};

// Looks for the block of an image whose directory has been decoded into
// entries (EntryCount records, as the header says). Flags bit 2 is not a
// sign of it: other writers may set any bit that the format does not
// examine, and leave padding of their own between the data and the
// directory. The block is recognised by its head (see LooksLikeBlockHead in
// the source: its magic, or its algorithm, count and length fields): at the
// data-area end or a later multiple of 16 before the directory, or right in
// front of the directory as the header's DirectoryOffset and EntryCount place
// it. No single changed byte hides a block of ours from all of these. A head
// seen means the archive carries digests: then the whole block must lie
// within [data end, DirectoryOffset) with its magic, algorithm, count and
// length right, else the result is DigestsDamaged. No head seen:
// DigestsAbsent, and the archive is read without digests.
int LocateDigestBlock(const unsigned char* image, uint32_t imageSize, const ArchiveEntry* entries,
                      DigestBlock* found);

// The parts of a located block.
inline const unsigned char* HeaderDigestOf(const DigestBlock* b) { return b->Block + DigestBlockHeaderDigest; }
inline const unsigned char* EntryDigestOf(const DigestBlock* b, uint32_t index)
{
    return b->Block + DigestBlockHeaderDigest + (size_t)DigestLength * ((size_t)index + 1);
}
inline const unsigned char* BlockDigestOf(const DigestBlock* b) { return b->Block + b->Length - DigestLength; }

// Writes the block's first 16 bytes for entryCount entries; block must hold
// DigestBlockLength(entryCount) bytes. The digests are the writer's to fill.
void WriteDigestBlockHead(unsigned char* block, uint32_t entryCount);

#endif
