// Delta entries: a changed file carried as the difference from an old
// version of it. Portable: the updater applies deltas, qz2 writes, lists,
// verifies and applies them.
//
// A delta is an archive entry stored plain under the name "?" + a digit +
// "?" + the file's name: "?0?data.pak" for the delta from the first old
// version, "?1?data.pak" from the second. No file name holds "?", so a
// reader that knows only the archive format either skips such an entry or
// refuses it; it never writes a delta's bytes as the file. The entry's
// Timestamp is the new file's time (the delta itself does not repeat it).
//
// Numbers are unsigned LEB128 (7 bits a byte, low bits first, at most 10
// bytes, no bits beyond 64) unless a width is given; fixed-width fields are
// little-endian.
//
// Delta:
//   the version byte: 3, or 4 for a delta with a code transform
//   old file's size (number), old file's SHA-256 (32 bytes)
//   new file's size (number), new file's SHA-256 (32 bytes)
//   with version 4: the code transform's record size (number, at most
//   CodeTransformRecordMost) and the record (code_transform.h); the blocks
//   then make the transformed new file, which the transform turns back
//   into the new file block by block
//   blocks: the new size in blocks of DeltaBlockSize bytes, the last one
//   shorter (none for an empty new file), nothing behind the last
//
// Block: a flags byte, then
//   with flag 8 (DeltaBlockCopy), nothing: the whole block is copied from
//   the old file at the old position (the other flags are 0);
//   with flag 16 (DeltaBlockModelled), the control, diff and literal
//   sections' expanded sizes (together at most DeltaModelledMost), then the
//   stored size, numbers of at most 32 bits, then that many bytes: the
//   three sections coded together by the section model (section_model.h),
//   which carries over from one modelled block to the next (the other flags
//   are 0);
//   otherwise the control, diff and literal sections' expanded sizes, each
//   followed by its stored size where the section is compressed (flags 1, 2
//   and 4 for the control, diff and literal section), numbers of at most 32
//   bits, then the three sections' stored bytes in that order. A section
//   that is not compressed is stored as it is. Other flags are 0.
//
// The control section is a run of operations, each one number: its low two
// bits say the kind, the rest n.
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

#include <stddef.h>
#include <stdint.h>

enum {
    DeltaHeaderMost = 1 + 10 + 32 + 10 + 32 + 10,   // a header's bytes at most (without the record)
    DeltaBlockHeaderMost = 1 + 6 * 5,        // a block header's bytes at most
    DeltaVersion = 3,
    DeltaVersionTransformed = 4,
    DeltaBlockSize = 1 << 20,        // new bytes per block, the last block fewer
    DeltaControlMost = 1 << 20,      // a block's expanded control section at most
    // A modelled block's expanded sections together at most. The model
    // expands a few MB a second, the codec hundreds: this keeps a block's
    // decoding time in milliseconds, whatever its stored bytes claim.
    DeltaModelledMost = 256 << 10,
    DeltaDigestSize = 32,
    DeltaMostVersions = 10           // "?0?" to "?9?"
};

enum DeltaOperation { DeltaCopy = 0, DeltaDiff = 1, DeltaLiteral = 2, DeltaSeek = 3 };

enum DeltaBlockFlag {
    DeltaControlCompressed = 1,
    DeltaDiffCompressed = 2,
    DeltaLiteralCompressed = 4,
    DeltaBlockCopy = 8,
    DeltaBlockModelled = 16
};

struct DeltaHeader {
    uint64_t OldSize;
    unsigned char OldDigest[DeltaDigestSize];
    uint64_t NewSize;
    unsigned char NewDigest[DeltaDigestSize];
    uint32_t TransformAt;      // the code transform's record: offset in the delta (0: none)
    uint32_t TransformSize;    // and size
    uint32_t Length;           // the header's bytes, the record's included (as read or written)
};

// A block's header; NewLength is not stored (the block's place gives it).
struct DeltaBlockHeader {
    uint32_t NewLength;
    uint32_t ControlExpanded, ControlStored;
    uint32_t DiffExpanded, DiffStored;
    uint32_t LiteralExpanded, LiteralStored;
    uint32_t ModelledStored;   // with DeltaBlockModelled: the coded sections' bytes
    uint32_t Flags;
};

// Write the header or block header at to (room for DeltaHeaderMost or
// DeltaBlockHeaderMost bytes); the number of bytes written. A header with
// a TransformSize is of version 4 and ends with the record's size: the
// record's bytes follow it. A block header
// with DeltaBlockCopy set is its flags byte alone; one with
// DeltaBlockModelled has the expanded sizes and ModelledStored.
uint32_t WriteDeltaHeader(unsigned char* to, const DeltaHeader* header);
uint32_t WriteDeltaBlockHeader(unsigned char* to, const DeltaBlockHeader* block);

// The number at p (before end) into *value; the bytes it took,
// or 0 when it runs past end, takes more than 10 bytes or does not fit in
// 64 bits.
uint32_t ReadDeltaNumber(const unsigned char* p, const unsigned char* end, uint64_t* value);
uint32_t WriteDeltaNumber(unsigned char* to, uint64_t value);

// The old version's number (0 to 9) of an entry named "?N?name", with
// *fileName set to name; -1 for any other entry name (name empty included).
int DeltaEntryVersion(const char* entryName, const char** fileName);

// The entry name "?N?name" of the delta from old version N (0 to 9) of the
// file name into to (size bytes). 1, or 0 when it does not fit (to is then
// empty).
int DeltaEntryName(int version, const char* fileName, char* to, size_t size);

#endif
