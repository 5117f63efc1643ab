// Reading and applying a delta (see delta_format.h) through bounded
// buffers: whatever the file's size, about 6 MiB of memory. The old file is
// read through a callback, the new bytes go to a sink in order; nothing
// checks digests here (the caller hashes what it reads and writes).
#ifndef ARCHIVE_APPLY_DELTA_H
#define ARCHIVE_APPLY_DELTA_H

#include <stddef.h>
#include <stdint.h>

#include "archive/delta/code_transform.h"
#include "archive/delta/delta_format.h"
#include "archive/delta/section_model.h"

enum DeltaFault {
    DeltaSound = 0,
    DeltaBadHeader,        // not a delta, another version, fields that disagree, or a bad code transform
    DeltaBadBlock,         // a block header out of bounds or beyond the delta's end
    DeltaBadSection,       // a section that does not expand to its size
    DeltaBadOperation,     // an operation that overflows, or makes more or less than its block
    DeltaOutsideOld,       // an operation reaching outside the old file
    DeltaOldSizeDiffers,   // the old file is not of the recorded size
    DeltaOldUnreadable,    // the old file could not be read
    DeltaStopped           // the sink said stop
};

// A short English text for the fault, for qz2's messages.
const char* DeltaFaultText(int fault);

// 1 and *header when the delta's first bytes are a header of version 3 or
// 4 (its code transform's record lying inside the delta, not yet read) and
// the rest can hold the blocks of its new size; 0 otherwise.
int ReadDeltaHeader(const unsigned char* delta, size_t size, DeltaHeader* header);

// Room for one block (its expanded sections and its new bytes), the
// section model of the delta's modelled blocks and its code transform.
struct DeltaBuffers {
    unsigned char Control[DeltaControlMost];
    unsigned char Diff[DeltaBlockSize];
    unsigned char Literal[DeltaBlockSize];
    unsigned char New[DeltaBlockSize];
    SectionModel Model;
    CodeTransform Transform;
};

// Reads exactly length bytes of the old file from offset into to. 1, or 0
// when it cannot.
typedef int (*DeltaOldReader)(void* context, uint64_t offset, unsigned char* to, uint32_t length);
// Takes the next length new bytes. 1 to go on, 0 to stop.
typedef int (*DeltaSink)(void* context, const unsigned char* bytes, uint32_t length);

// Walks every block and operation of the delta of size bytes without the
// old file: DeltaSound when the whole delta is well formed, every operation
// stays within the recorded old size and the blocks make exactly the new
// size, with nothing behind the last block; otherwise the first fault.
int CheckDelta(const unsigned char* delta, size_t size, DeltaBuffers* buffers);

// Applies the delta to an old file of oldSize bytes: each block's new bytes
// (turned back by the code transform, with one) go to sink once the block
// is complete, in order. DeltaSound when the new
// file came out whole; otherwise the fault, found before the faulty block's
// bytes reach the sink (blocks before it have gone to the sink).
int ApplyDelta(const unsigned char* delta, size_t size, uint64_t oldSize, DeltaOldReader readOld,
               void* oldContext, DeltaBuffers* buffers, DeltaSink sink, void* sinkContext);

#endif
