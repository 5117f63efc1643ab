// Length-keyed exclusive-or of a block, in place. The same call scrambles and
// unscrambles; the length is part of the key.
#ifndef ARCHIVE_SCRAMBLE_H
#define ARCHIVE_SCRAMBLE_H

#include <stdint.h>

void ScrambleBlock(unsigned char* block, uint32_t length);

// The same for a part of a block: the length bytes at offset (a multiple of
// 4) of a block of blockLength bytes become what ScrambleBlock on the whole
// block makes of them; length is a multiple of 4 but for the block's last
// part. The key of each word follows from the block's length
// and the word's place alone, so a block can be unscrambled piece by piece.
void ScramblePart(unsigned char* part, uint32_t length, uint32_t blockLength, uint32_t offset);

// A scrambled block read piece by piece, each piece unscrambled as it is
// taken (a source for ExpandStream, or read directly): each stored byte is
// read once. Start with Offset 0.
struct UnscrambledSource {
    const unsigned char* Stored;
    uint32_t StoredSize;
    uint32_t Offset;
};

// Puts the next piece, at most room bytes (whole words but for the last
// piece), at to and returns its length; 0 at the end.
uint32_t TakeUnscrambled(void* context, unsigned char* to, uint32_t room);

#endif
