// The checksum of a PE file (the optional header's CheckSum): the file's
// 16-bit little-endian words added with their carries folded back in, the
// checksum field itself counted as zero, plus the file's length. Computed
// piece by piece, as the file is written.
#ifndef TOOL_PE_CHECKSUM_H
#define TOOL_PE_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

struct PeChecksum {
    uint32_t Sum = 0;          // folded to 16 bits after every word
    uint64_t Length = 0;       // bytes added so far
    unsigned char Odd = 0;     // the first byte of a word whose second is still to come
};

// Adds the next bytes of the file (the checksum field among them as zeros).
void AddToPeChecksum(PeChecksum* checksum, const unsigned char* bytes, size_t size);

// The checksum of all the bytes added (an odd last byte counts as a word
// with a zero high byte).
uint32_t PeChecksumValue(const PeChecksum& checksum);

// The checksum of a whole file in memory; its field at checksumOffset (4
// bytes) counts as zero whatever it holds.
uint32_t PeFileChecksum(const unsigned char* file, size_t size, size_t checksumOffset);

#endif
