/*
 * Each check recomputes a SHA-256 digest and compares it with the one recorded in a located block,
 * keeping a hash that failed apart from a digest that differs.
 */
#include "archive/format/digest_check.h"

#include <string.h>

#include "archive/format/sha256.h"

namespace {

int Compare(int computed, const unsigned char* digest, const unsigned char* expected)
{
    // Tested first, so that a buffer the hash did not fill is not taken for a mismatch.
    if (!computed)
        return DigestUnavailable;
    return memcmp(digest, expected, DigestLength) == 0 ? DigestMatches : DigestDiffers;
}

} // namespace

int CheckDigestBlock(const DigestBlock* block)
{
    unsigned char digest[Sha256Size];
    // The digest cannot cover itself: with one entry the block is 112 bytes long and the first 80
    // are hashed.
    int computed = Sha256Of(block->Block, block->Length - DigestLength, digest);
    return Compare(computed, digest, BlockDigestOf(block));
}

int HeaderAndDirectoryDigest(const unsigned char* header, const unsigned char* directory, uint32_t directoryLength,
                             unsigned char digest[DigestLength])
{
    Sha256Context context;
    if (!Sha256Begin(&context))
        return 0;
    int added = Sha256Add(&context, header, ArchiveHeaderSize) && Sha256Add(&context, directory, directoryLength);
    // Runs even when an addition failed, so a context once begun is also ended.
    int ended = Sha256End(&context, digest);
    return added && ended;
}

int CheckHeaderAndDirectory(const DigestBlock* block, const unsigned char* header, const unsigned char* directory,
                            uint32_t directoryLength)
{
    unsigned char digest[Sha256Size];
    int computed = HeaderAndDirectoryDigest(header, directory, directoryLength, digest);
    return Compare(computed, digest, HeaderDigestOf(block));
}

int CheckEntryDigest(const DigestBlock* block, uint32_t index, const unsigned char* stored, uint32_t storedSize)
{
    // EntryDigestOf checks no range; an index equal to EntryCount would yield the block's own
    // digest.
    if (index >= block->EntryCount)
        return DigestDiffers;
    unsigned char digest[Sha256Size];
    int computed = Sha256Of(stored, storedSize, digest);
    return Compare(computed, digest, EntryDigestOf(block, index));
}
