/*
 * Rebuilds a new file from an old one and a delta, or checks a delta without the old file.
 * RunDelta reads the header, then takes the blocks in order: it opens a block's control, diff and
 * literal sections, and RunOperations follows the control numbers to fill buffers->New, which is
 * transformed back if the header asks for it and handed to the sink. The position in the old file
 * and the section model carry over from block to block, so no block can be run alone or out of
 * order. Both public entry points share this path and differ only in the DeltaRun they fill in.
 */
#include "archive/delta/apply_delta.h"

#include <string.h>

#include "archive/codec/expand.h"
#include "archive/delta/section_decoder.h"
#include "archive/format/format.h"

// A value that no case names falls out of the switch to the last line, so the result is never
// null.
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
    // Rounds up without adding first, which could overflow for a size near 2^64. One byte more
    // than a block gives 1 + 1 = 2, and 0 gives 0.
    return newSize / DeltaBlockSize + (newSize % DeltaBlockSize != 0);
}

// One section of a block, expanded into room (or, when stored plain, used
// where it lies). 1 and *section, or 0.
int OpenSection(const unsigned char* stored, uint32_t storedSize, uint32_t expanded, int compressed,
                unsigned char* room, const unsigned char** section)
{
    // The section then points into the delta itself, which has to stay in place until the block's
    // operations have run.
    if (!compressed) {
        *section = stored;
        return storedSize == expanded;
    }
    uint32_t consumed = 0;
    // Expanding must use up exactly the stored bytes, since the next section is looked for right
    // behind them.
    if (!ExpandBlock(room, expanded, stored, storedSize, &consumed) || consumed != storedSize)
        return 0;
    *section = room;
    return 1;
}

// Adds the diff bytes to the old bytes at out: whole 32-bit little-endian
// words where they begin on a multiple of 4 of the new file (blocks begin
// on one, so at index made of the block), single bytes elsewhere.
void AddDiff(unsigned char* out, uint32_t made, const unsigned char* diff, uint32_t length)
{
    uint32_t i = 0;
    while (i < length) {
        // The grouping decides the result, because a carry crosses bytes within a word only: old
        // FF 00 00 00 plus diff 01 00 00 00 gives 00 01 00 00, where single bytes would give
        // zeros. It follows the position in the new file, not the address: with made 6 and length
        // 7, bytes 6 and 7 go singly, 8 to 11 as a word, 12 singly.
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
    // Starts as the caller's size; RunDelta replaces it with the header's, which then bounds the
    // operations in a check too.
    uint64_t oldSize;
    DeltaOldReader readOld;      // 0: a check without the old file
    void* oldContext;
    DeltaBuffers* buffers;
    // When 0, the finished blocks are dropped.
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
    // None of these passes its limit in b, because each length is compared with what is left
    // before it is added; the subtractions below therefore cannot wrap.
    uint32_t made = 0, diffUsed = 0, literalUsed = 0;
    unsigned char* out = r.buffers->New;
    while (p < end) {
        uint64_t number;
        uint32_t used = ReadDeltaNumber(p, end, &number);
        if (!used)
            return DeltaBadOperation;
        p += used;
        // The low two bits are the kind, the rest a length or a move: 42 splits into kind 2 and n
        // 10.
        unsigned kind = (unsigned)(number & 3);
        uint64_t n = number >> 2;
        if (kind == DeltaSeek) {
            // n = 4 gives 2; n = 3 gives 1 with all bits flipped, which is -2.
            uint64_t distance = (n >> 1) ^ (0 - (n & 1));   // zigzag: the two's complement move
            uint64_t to = *oldPosition + distance;          // wraps for a move back
            int back = (n & 1) != 0;
            // A move back past the start wraps to a huge value, so it shows as a position above
            // the old one: -2 from position 1. Moving to exactly the end is allowed, and keeps
            // *oldPosition at most oldSize.
            if ((back && to > *oldPosition) || (!back && (to < *oldPosition || to > r.oldSize)))
                return DeltaOutsideOld;
            *oldPosition = to;
            continue;
        }
        // Compared in 64 bits, before the length is narrowed. An empty operation is refused.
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
        // Without a reader nothing is written to out here, but the positions and counts below
        // still advance, so a check meets the same bounds.
        if (r.readOld) {
            if (!r.readOld(r.oldContext, *oldPosition, out + made, length))
                return DeltaOldUnreadable;
            // The old bytes must already be at out, as the diff is added in place.
            if (kind == DeltaDiff)
                AddDiff(out + made, made, diff + diffUsed, length);
        }
        if (kind == DeltaDiff)
            diffUsed += length;
        *oldPosition += length;
        made += length;
    }
    // Leftover diff or literal bytes are a fault too, not just a short block.
    if (made != b.NewLength || diffUsed != b.DiffExpanded || literalUsed != b.LiteralExpanded)
        return DeltaBadOperation;
    return DeltaSound;
}

// The block header at p (before end) for a block of newLength bytes into
// *b; its length, or 0 when it is cut short or out of bounds.
uint32_t ReadBlockHeader(const unsigned char* p, const unsigned char* end, uint32_t newLength, DeltaBlockHeader* b)
{
    if (p >= end)
        return 0;
    *b = DeltaBlockHeader();
    b->NewLength = newLength;
    b->Flags = *p;
    uint32_t n = 1;
    // A copy block is its flags byte alone; any other bit beside it is refused.
    if (b->Flags & DeltaBlockCopy)
        return b->Flags == DeltaBlockCopy ? n : 0;
    int modelled = b->Flags == DeltaBlockModelled;
    if (!modelled && (b->Flags & ~7u))
        return 0;
    // The fields in the order they are stored; a section stored plain has
    // its expanded size as its stored size.
    uint32_t* fields[7];
    // With only the diff compressed, the order is ControlExpanded, DiffExpanded, DiffStored,
    // LiteralExpanded.
    int count = 0;
    fields[count++] = &b->ControlExpanded;
    if (b->Flags & DeltaControlCompressed)
        fields[count++] = &b->ControlStored;
    fields[count++] = &b->DiffExpanded;
    if (b->Flags & DeltaDiffCompressed)
        fields[count++] = &b->DiffStored;
    fields[count++] = &b->LiteralExpanded;
    if (b->Flags & DeltaLiteralCompressed)
        fields[count++] = &b->LiteralStored;
    if (modelled)
        fields[count++] = &b->ModelledStored;
    for (int i = 0; i < count; i++) {
        uint64_t v;
        uint32_t used = ReadDeltaNumber(p + n, end, &v);
        if (!used || v > 0xffffffffu)
            return 0;
        *fields[i] = (uint32_t)v;
        n += used;
    }
    if (!(b->Flags & DeltaControlCompressed))
        b->ControlStored = b->ControlExpanded;
    if (!(b->Flags & DeltaDiffCompressed))
        b->DiffStored = b->DiffExpanded;
    if (!(b->Flags & DeltaLiteralCompressed))
        b->LiteralStored = b->LiteralExpanded;
    // Each diff or literal byte makes one byte of the block, so neither section can be larger than
    // it. The limits are applied here, before anything is expanded into the buffers.
    if (b->ControlExpanded > DeltaControlMost || b->DiffExpanded > newLength || b->LiteralExpanded > newLength)
        return 0;
    if (modelled && (uint64_t)b->ControlExpanded + b->DiffExpanded + b->LiteralExpanded > DeltaModelledMost)
        return 0;
    return n;
}

int RunDelta(DeltaRun& r)
{
    DeltaHeader header;
    if (!ReadDeltaHeader(r.delta, r.size, &header))
        return DeltaBadHeader;
    // Read in a check as well, so a damaged record is found without the old file.
    if (header.TransformSize &&
        !ReadCodeTransform(r.delta + header.TransformAt, header.TransformSize, header.NewSize, &r.buffers->Transform))
        return DeltaBadHeader;
    // Must come before the next assignment, which overwrites the caller's size.
    if (r.readOld && header.OldSize != r.oldSize)
        return DeltaOldSizeDiffers;
    r.oldSize = header.OldSize;
    size_t at = header.Length;
    const unsigned char* end = r.delta + r.size;
    uint64_t oldPosition = 0, newLeft = header.NewSize;
    // A block whose whole control section is one copy of the block.
    unsigned char wholeCopy[8];
    int modelReady = 0;    // the section model is cleared at the first modelled block
    while (newLeft > 0) {
        uint32_t length = newLeft < (uint64_t)DeltaBlockSize ? (uint32_t)newLeft : (uint32_t)DeltaBlockSize;
        DeltaBlockHeader b;
        uint32_t headerLength = ReadBlockHeader(r.delta + at, end, length, &b);
        if (!headerLength)
            return DeltaBadBlock;
        at += headerLength;
        const unsigned char* control;
        const unsigned char* diff = 0;
        const unsigned char* literal = 0;
        if (b.Flags & DeltaBlockCopy) {
            // The block becomes one ordinary copy operation, so RunOperations checks its bounds
            // and moves the old position as for others. The null diff and literal are not touched
            // by a copy.
            b.ControlExpanded = b.ControlStored = WriteDeltaNumber(wholeCopy, ((uint64_t)length << 2) | DeltaCopy);
            control = wholeCopy;
        } else if (b.Flags & DeltaBlockModelled) {
            if (b.ModelledStored > r.size - at)
                return DeltaBadBlock;
            if (!modelReady) {
                ResetSectionModel(&r.buffers->Model);
                modelReady = 1;
            }
            unsigned char* const sections[SectionKinds] = { r.buffers->Control, r.buffers->Diff, r.buffers->Literal };
            const uint32_t sizes[SectionKinds] = { b.ControlExpanded, b.DiffExpanded, b.LiteralExpanded };
            if (!DecodeSections(&r.buffers->Model, r.delta + at, b.ModelledStored, sections, sizes))
                return DeltaBadSection;
            control = r.buffers->Control;
            diff = r.buffers->Diff;
            literal = r.buffers->Literal;
            at += b.ModelledStored;
        } else {
            // Summed in 64 bits, as three 32-bit sizes can exceed 32.
            uint64_t stored = (uint64_t)b.ControlStored + b.DiffStored + b.LiteralStored;
            if (stored > r.size - at)
                return DeltaBadBlock;
            const unsigned char* s = r.delta + at;
            if (!OpenSection(s, b.ControlStored, b.ControlExpanded, b.Flags & DeltaControlCompressed,
                             r.buffers->Control, &control) ||
                !OpenSection(s + b.ControlStored, b.DiffStored, b.DiffExpanded, b.Flags & DeltaDiffCompressed,
                             r.buffers->Diff, &diff) ||
                !OpenSection(s + b.ControlStored + b.DiffStored, b.LiteralStored, b.LiteralExpanded,
                             b.Flags & DeltaLiteralCompressed, r.buffers->Literal, &literal))
                return DeltaBadSection;
            at += (size_t)stored;
        }
        // Tested before the last block runs, so the sink does not get that block when bytes follow
        // it.
        if (newLeft == length && at != r.size)
            return DeltaBadBlock;            // bytes behind the last block
        int fault = RunOperations(r, b, control, diff, literal, &oldPosition);
        if (fault != DeltaSound)
            return fault;
        // newLeft still counts this block, so the difference is where the block starts in the new
        // file. A check skips this, having read no old bytes into New.
        if (header.TransformSize && r.readOld)
            TransformCode(&r.buffers->Transform, header.NewSize - newLeft, r.buffers->New, b.NewLength, 1);
        // Earlier blocks have already gone out when a later one fails, so the sink's output is
        // complete only if the run ends in DeltaSound.
        if (r.sink && !r.sink(r.sinkContext, r.buffers->New, b.NewLength))
            return DeltaStopped;
        newLeft -= length;
    }
    // Matters for an empty new file, where the loop and its test never run.
    return at == r.size ? DeltaSound : DeltaBadBlock;
}

} // namespace

int ReadDeltaHeader(const unsigned char* delta, size_t size, DeltaHeader* header)
{
    const unsigned char* end = delta + size;
    if (size < 1 || (delta[0] != DeltaVersion && delta[0] != DeltaVersionTransformed))
        return 0;
    size_t n = 1;
    uint32_t used = ReadDeltaNumber(delta + n, end, &header->OldSize);
    // n advances inside the condition, only once the number was read, and the room for the digest
    // is measured from there.
    if (!used || size - (n += used) < DeltaDigestSize)
        return 0;
    memcpy(header->OldDigest, delta + n, DeltaDigestSize);
    n += DeltaDigestSize;
    used = ReadDeltaNumber(delta + n, end, &header->NewSize);
    if (!used || size - (n += used) < DeltaDigestSize)
        return 0;
    memcpy(header->NewDigest, delta + n, DeltaDigestSize);
    n += DeltaDigestSize;
    header->TransformAt = header->TransformSize = 0;
    if (delta[0] == DeltaVersionTransformed) {
        uint64_t record;
        used = ReadDeltaNumber(delta + n, end, &record);
        // Zero is refused because TransformSize 0 stands for no transform. The size limits come
        // before the narrowing below.
        if (!used || record == 0 || record > CodeTransformRecordMost || record > size - (n += used))
            return 0;
        header->TransformAt = (uint32_t)n;
        header->TransformSize = (uint32_t)record;
        n += (size_t)record;
    }
    header->Length = (uint32_t)n;
    // Every block takes at least its flags byte: a new size the delta cannot
    // hold is refused before anything is read.
    return BlocksFor(header->NewSize) <= size - n;
}

int CheckDelta(const unsigned char* delta, size_t size, DeltaBuffers* buffers)
{
    // No old size is given or compared, but buffers is still needed, since sections are expanded
    // even in a check.
    DeltaRun r = { delta, size, 0, 0, 0, buffers, 0, 0 };
    return RunDelta(r);
}

int ApplyDelta(const unsigned char* delta, size_t size, uint64_t oldSize, DeltaOldReader readOld,
               void* oldContext, DeltaBuffers* buffers, DeltaSink sink, void* sinkContext)
{
    DeltaRun r = { delta, size, oldSize, readOld, oldContext, buffers, sink, sinkContext };
    return RunDelta(r);
}
