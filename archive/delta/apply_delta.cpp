#include "archive/delta/apply_delta.h"

#include <string.h>

#include "archive/codec/expand.h"
#include "archive/format/format.h"

const char* DeltaFaultText(int fault)
{
    switch (fault) {
    case DeltaSound: return "sound";
    case DeltaBadHeader: return "not a delta of this version, or its header is damaged";
    case DeltaBadBlock: return "a block lies outside the delta or claims impossible sizes";
    case DeltaBadSection: return "a section does not expand to its recorded size";
    case DeltaBadOperation: return "an operation makes more or less than its block";
    case DeltaOutsideOld: return "an operation reaches outside the old file";
    case DeltaOldSizeDiffers: return "the old file is not of the size the delta was made for";
    case DeltaOldUnreadable: return "the old file could not be read";
    case DeltaStopped: return "stopped";
    }
    return "unknown fault";
}

namespace {

uint64_t BlocksFor(uint64_t newSize)
{
    return (newSize + DeltaBlockSize - 1) / DeltaBlockSize;
}

// One section of a block, expanded into room (or, when stored plain, used
// where it lies). 1 and *section, or 0.
int OpenSection(const unsigned char* stored, uint32_t storedSize, uint32_t expanded, int compressed,
                unsigned char* room, const unsigned char** section)
{
    if (!compressed) {
        *section = stored;
        return storedSize == expanded;
    }
    uint32_t consumed = 0;
    if (!ExpandBlock(room, expanded, stored, storedSize, &consumed) || consumed != storedSize)
        return 0;
    *section = room;
    return 1;
}

// The next operation number, or 0 when the control section ends within it
// or it does not fit in 64 bits.
int ReadNumber(const unsigned char*& p, const unsigned char* end, uint64_t* value)
{
    uint64_t v = 0;
    for (unsigned shift = 0; p < end; shift += 7) {
        unsigned char b = *p++;
        if (shift == 63 && (b & 0x7e))
            return 0;
        v |= (uint64_t)(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            *value = v;
            return 1;
        }
        if (shift == 63)
            return 0;
    }
    return 0;
}

// Adds the diff bytes to the old bytes at out: whole 32-bit little-endian
// words where they begin on a multiple of 4 of the new file (blocks begin
// on one, so at index made of the block), single bytes elsewhere.
void AddDiff(unsigned char* out, uint32_t made, const unsigned char* diff, uint32_t length)
{
    uint32_t i = 0;
    while (i < length) {
        if (((made + i) & 3) == 0 && length - i >= 4) {
            WriteLE32(out + i, ReadLE32(out + i) + ReadLE32(diff + i));
            i += 4;
        } else {
            out[i] = (unsigned char)(out[i] + diff[i]);
            i++;
        }
    }
}

struct DeltaRun {
    const unsigned char* delta;
    size_t size;
    uint64_t oldSize;
    DeltaOldReader readOld;      // 0: a check without the old file
    void* oldContext;
    DeltaBuffers* buffers;
    DeltaSink sink;
    void* sinkContext;
};

// Runs the operations of one block into buffers->New (reading the old file
// when there is one). DeltaSound, or the fault.
int RunOperations(DeltaRun& r, const DeltaBlockHeader& b, const unsigned char* control, const unsigned char* diff,
                  const unsigned char* literal, uint64_t* oldPosition)
{
    const unsigned char* p = control;
    const unsigned char* end = control + b.ControlExpanded;
    uint32_t made = 0, diffUsed = 0, literalUsed = 0;
    unsigned char* out = r.buffers->New;
    while (p < end) {
        uint64_t number;
        if (!ReadNumber(p, end, &number))
            return DeltaBadOperation;
        unsigned kind = (unsigned)(number & 3);
        uint64_t n = number >> 2;
        if (kind == DeltaSeek) {
            uint64_t distance = (n >> 1) ^ (0 - (n & 1));   // zigzag: the two's complement move
            uint64_t to = *oldPosition + distance;          // wraps for a move back
            int back = (n & 1) != 0;
            if ((back && to > *oldPosition) || (!back && (to < *oldPosition || to > r.oldSize)))
                return DeltaOutsideOld;
            *oldPosition = to;
            continue;
        }
        if (n == 0 || n > b.NewLength - made)
            return DeltaBadOperation;
        uint32_t length = (uint32_t)n;
        if (kind == DeltaLiteral) {
            if (length > b.LiteralExpanded - literalUsed)
                return DeltaBadOperation;
            memcpy(out + made, literal + literalUsed, length);
            literalUsed += length;
            made += length;
            continue;
        }
        if (length > r.oldSize - *oldPosition)
            return DeltaOutsideOld;
        if (kind == DeltaDiff && length > b.DiffExpanded - diffUsed)
            return DeltaBadOperation;
        if (r.readOld) {
            if (!r.readOld(r.oldContext, *oldPosition, out + made, length))
                return DeltaOldUnreadable;
            if (kind == DeltaDiff)
                AddDiff(out + made, made, diff + diffUsed, length);
        }
        if (kind == DeltaDiff)
            diffUsed += length;
        *oldPosition += length;
        made += length;
    }
    if (made != b.NewLength || diffUsed != b.DiffExpanded || literalUsed != b.LiteralExpanded)
        return DeltaBadOperation;
    return DeltaSound;
}

int RunDelta(DeltaRun& r)
{
    DeltaHeader header;
    if (!ReadDeltaHeader(r.delta, r.size, &header))
        return DeltaBadHeader;
    if (r.readOld && header.OldSize != r.oldSize)
        return DeltaOldSizeDiffers;
    r.oldSize = header.OldSize;
    size_t at = DeltaHeaderSize;
    uint64_t oldPosition = 0, newLeft = header.NewSize;
    for (uint32_t i = 0; i < header.BlockCount; i++) {
        if (r.size - at < DeltaBlockHeaderSize)
            return DeltaBadBlock;
        const unsigned char* h = r.delta + at;
        DeltaBlockHeader b;
        b.NewLength = ReadLE32(h);
        b.ControlExpanded = ReadLE32(h + 4);
        b.ControlStored = ReadLE32(h + 8);
        b.DiffExpanded = ReadLE32(h + 12);
        b.DiffStored = ReadLE32(h + 16);
        b.LiteralExpanded = ReadLE32(h + 20);
        b.LiteralStored = ReadLE32(h + 24);
        b.Flags = ReadLE32(h + 28);
        at += DeltaBlockHeaderSize;
        uint64_t expected = newLeft < (uint64_t)DeltaBlockSize ? newLeft : (uint64_t)DeltaBlockSize;
        uint64_t stored = (uint64_t)b.ControlStored + b.DiffStored + b.LiteralStored;
        if (b.NewLength != expected || b.ControlExpanded > DeltaControlMost || b.DiffExpanded > b.NewLength ||
            b.LiteralExpanded > b.NewLength || (b.Flags & ~7u) || stored > r.size - at)
            return DeltaBadBlock;
        const unsigned char* control;
        const unsigned char* diff;
        const unsigned char* literal;
        const unsigned char* s = r.delta + at;
        if (!OpenSection(s, b.ControlStored, b.ControlExpanded, b.Flags & DeltaControlCompressed,
                         r.buffers->Control, &control) ||
            !OpenSection(s + b.ControlStored, b.DiffStored, b.DiffExpanded, b.Flags & DeltaDiffCompressed,
                         r.buffers->Diff, &diff) ||
            !OpenSection(s + b.ControlStored + b.DiffStored, b.LiteralStored, b.LiteralExpanded,
                         b.Flags & DeltaLiteralCompressed, r.buffers->Literal, &literal))
            return DeltaBadSection;
        at += (size_t)stored;
        if (i + 1 == header.BlockCount && at != r.size)
            return DeltaBadBlock;            // bytes behind the last block
        int fault = RunOperations(r, b, control, diff, literal, &oldPosition);
        if (fault != DeltaSound)
            return fault;
        if (r.sink && !r.sink(r.sinkContext, r.buffers->New, b.NewLength))
            return DeltaStopped;
        newLeft -= b.NewLength;
    }
    return at == r.size && newLeft == 0 ? DeltaSound : DeltaBadBlock;
}

} // namespace

int ReadDeltaHeader(const unsigned char* delta, size_t size, DeltaHeader* header)
{
    if (size < DeltaHeaderSize || memcmp(delta, DeltaMagic, 4) || ReadLE32(delta + 4) != DeltaVersion ||
        ReadLE32(delta + 100) != 0)
        return 0;
    header->OldSize = ReadLE64(delta + 8);
    memcpy(header->OldDigest, delta + 16, DeltaDigestSize);
    header->NewSize = ReadLE64(delta + 48);
    memcpy(header->NewDigest, delta + 56, DeltaDigestSize);
    header->NewTime = ReadLE64(delta + 88);
    header->BlockCount = ReadLE32(delta + 96);
    // Every block takes at least its header: a count the delta cannot hold
    // is refused before anything is read.
    return header->BlockCount == BlocksFor(header->NewSize) &&
           header->BlockCount <= (size - DeltaHeaderSize) / DeltaBlockHeaderSize;
}

int CheckDelta(const unsigned char* delta, size_t size, DeltaBuffers* buffers)
{
    DeltaRun r = { delta, size, 0, 0, 0, buffers, 0, 0 };
    return RunDelta(r);
}

int ApplyDelta(const unsigned char* delta, size_t size, uint64_t oldSize, DeltaOldReader readOld,
               void* oldContext, DeltaBuffers* buffers, DeltaSink sink, void* sinkContext)
{
    DeltaRun r = { delta, size, oldSize, readOld, oldContext, buffers, sink, sinkContext };
    return RunDelta(r);
}
