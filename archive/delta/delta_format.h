// Delta entries: a changed file carried as the difference from an old
// version of it. Portable: the updater applies deltas, qz2 writes, lists,
// verifies and applies them.
//
// A delta is an archive entry stored plain under the name "?" + a digit +
// "?" + the file's name: "?0?data.pak" for the delta from the first old
// version, "?1?data.pak" from the second. No file name holds "?", so a
// reader that knows only the archive format either skips such an entry or
// refuses it; it never writes a delta's bytes as the file. The entry's
// Timestamp is the new file's time.
//
// Delta (little-endian):
//   0    "QZ2P"
//   4    version, 1
//   8    old file's size (64 bits)
//   16   old file's SHA-256
//   48   new file's size (64 bits)
//   56   new file's SHA-256
//   88   new file's time (FILETIME, 64 bits)
//   96   block count: the new size in blocks of DeltaBlockSize, the last
//        one shorter
//   100  0
//   104  blocks
//
// Block: a 32-byte header of eight 32-bit fields (new length, then expanded
// and stored size of the control, diff and literal sections, then flags:
// bit 0, 1, 2 set when the control, diff or literal section is compressed,
// other bits 0), then the three sections' stored bytes in that order. A
// section that is not compressed is stored as it is (stored size equals
// expanded size).
//
// The control section is a run of operations, each one unsigned LEB128
// number: its low two bits say the kind, the rest n.
//   0 copy     n bytes of the old file from the old position
//   1 diff     n bytes: the old file's bytes from the old position plus the
//              next n bytes of the diff section, added as 32-bit
//              little-endian words (modulo 2^32) where a whole word of the
//              operation begins on a multiple of 4 of the new file, and as
//              single bytes (modulo 256) elsewhere
//   2 literal  the next n bytes of the literal section
//   3 seek     moves the old position by n read as zigzag (0, -1, 1, -2, ...)
// Copy and diff move the old position past what they read. The old
// position starts at 0 and carries over from block to block. A block's
// operations make exactly its new length and use up its diff and literal
// sections.
#ifndef ARCHIVE_DELTA_FORMAT_H
#define ARCHIVE_DELTA_FORMAT_H

#include <stdint.h>

enum {
    DeltaHeaderSize = 104,
    DeltaBlockHeaderSize = 32,
    DeltaVersion = 1,
    DeltaBlockSize = 1 << 20,        // new bytes per block, the last block fewer
    DeltaControlMost = 1 << 20,      // a block's expanded control section at most
    DeltaDigestSize = 32,
    DeltaMostVersions = 10           // "?0?" to "?9?"
};

enum DeltaOperation { DeltaCopy = 0, DeltaDiff = 1, DeltaLiteral = 2, DeltaSeek = 3 };

enum DeltaSectionFlag {
    DeltaControlCompressed = 1,
    DeltaDiffCompressed = 2,
    DeltaLiteralCompressed = 4
};

extern const unsigned char DeltaMagic[4];   // "QZ2P"

struct DeltaHeader {
    uint64_t OldSize;
    unsigned char OldDigest[DeltaDigestSize];
    uint64_t NewSize;
    unsigned char NewDigest[DeltaDigestSize];
    uint64_t NewTime;
    uint32_t BlockCount;
};

struct DeltaBlockHeader {
    uint32_t NewLength;
    uint32_t ControlExpanded, ControlStored;
    uint32_t DiffExpanded, DiffStored;
    uint32_t LiteralExpanded, LiteralStored;
    uint32_t Flags;
};

void WriteDeltaHeader(unsigned char* to, const DeltaHeader* header);
void WriteDeltaBlockHeader(unsigned char* to, const DeltaBlockHeader* block);

// The old version's number (0 to 9) of an entry named "?N?name", with
// *fileName set to name; -1 for any other entry name (name empty included).
int DeltaEntryVersion(const char* entryName, const char** fileName);

#endif
