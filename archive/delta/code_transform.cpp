// The code transform of deltas (code_transform.h): the record, the address
// map and the rewriting of fields, both ways.
#include "archive/delta/code_transform.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "archive/delta/delta_format.h"
#include "archive/format/format.h"

namespace {

// One-byte opcodes that take a ModRM byte, and the size of the immediate
// behind it: 0, 1, or 4 (2 with the 66 prefix).
const char ModRMNone[] = "\x00\x01\x02\x03\x08\x09\x0a\x0b\x10\x11\x12\x13\x18\x19\x1a\x1b"
                         "\x20\x21\x22\x23\x28\x29\x2a\x2b\x30\x31\x32\x33\x38\x39\x3a\x3b"
                         "\x63\x84\x85\x86\x87\x88\x89\x8a\x8b\x8d\xd9\xdd\xfe\xff";
const char ModRMByte[] = "\x6b\x80\x83\xc6";
const char ModRMWord[] = "\x69\x81\xc7";
// Second bytes of two-byte opcodes (0F xx) that take a ModRM byte and no
// immediate.
const char ModRMEscaped[] = "\x10\x11\x12\x13\x14\x15\x16\x17\x28\x29\x2a\x2b\x2c\x2d\x2e\x2f"
                            "\x40\x41\x42\x43\x44\x45\x46\x47\x48\x49\x4a\x4b\x4c\x4d\x4e\x4f"
                            "\x51\x52\x53\x54\x55\x56\x57\x58\x59\x5a\x5b\x5c\x5d\x5e\x5f"
                            "\x6e\x6f\x7e\x7f\xaf\xb6\xb7\xbe\xbf";

enum { NotModRM = 0, ModRMImmNone, ModRMImmByte, ModRMImmWord };

struct OpcodeTables {
    unsigned char OneByte[256], Escaped[256];
    OpcodeTables()
    {
        memset(OneByte, NotModRM, sizeof OneByte);
        memset(Escaped, NotModRM, sizeof Escaped);
        for (size_t i = 0; i + 1 < sizeof ModRMNone; i++)
            OneByte[(unsigned char)ModRMNone[i]] = ModRMImmNone;
        for (size_t i = 0; i + 1 < sizeof ModRMByte; i++)
            OneByte[(unsigned char)ModRMByte[i]] = ModRMImmByte;
        for (size_t i = 0; i + 1 < sizeof ModRMWord; i++)
            OneByte[(unsigned char)ModRMWord[i]] = ModRMImmWord;
        for (size_t i = 0; i + 1 < sizeof ModRMEscaped; i++)
            Escaped[(unsigned char)ModRMEscaped[i]] = ModRMImmNone;
    }
};
const OpcodeTables Opcodes;

// x through the map whose pieces, sorted by their starts on x's side
// (from), have the lengths before each in beforeFrom, and sorted by their
// starts on the other side (to) have beforeTo. fromStart and toStart pick
// the sides of a piece.
uint32_t MapAddress(uint32_t x, const AddressPiece* from, const uint64_t* beforeFrom, const AddressPiece* to,
                    const uint64_t* beforeTo, uint32_t count, uint32_t AddressPiece::*fromStart,
                    uint32_t AddressPiece::*toStart)
{
    // The last piece that starts at or below x.
    uint32_t low = 0, high = count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (from[middle].*fromStart <= x)
            low = middle + 1;
        else
            high = middle;
    }
    uint64_t rank = x;
    if (low > 0) {
        const AddressPiece& p = from[low - 1];
        if ((uint64_t)x < (uint64_t)(p.*fromStart) + p.Length)
            return p.*toStart + (x - p.*fromStart);
        rank = x - beforeFrom[low];
    }
    // The first piece on the other side with more addresses outside the
    // pieces before it than rank: the address lies in the gap before it.
    low = 0;
    high = count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if ((uint64_t)(to[middle].*toStart) - beforeTo[middle] > rank)
            high = middle;
        else
            low = middle + 1;
    }
    return (uint32_t)(rank + beforeTo[low]);
}

uint32_t ToOld(const CodeTransform* t, uint32_t x)
{
    return MapAddress(x, t->ByNew, t->BeforeNew, t->ByOld, t->BeforeOld, t->PieceCount, &AddressPiece::New,
                      &AddressPiece::Old);
}

uint32_t ToNew(const CodeTransform* t, uint32_t x)
{
    return MapAddress(x, t->ByOld, t->BeforeOld, t->ByNew, t->BeforeNew, t->PieceCount, &AddressPiece::Old,
                      &AddressPiece::New);
}

// Where the map sends x; *run is how many addresses from x on it moves by
// the same shift (at least 1: those of x's piece, or of the stretch
// outside the pieces on both sides), *inPiece whether x lies in a piece.
uint32_t ShiftRun(const CodeTransform* t, uint32_t x, uint64_t* run, int* inPiece)
{
    // The last piece that starts at or below x, as MapAddress finds it.
    uint32_t low = 0, high = t->PieceCount;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (t->ByNew[middle].New <= x)
            low = middle + 1;
        else
            high = middle;
    }
    if (low > 0 && x < (uint64_t)t->ByNew[low - 1].New + t->ByNew[low - 1].Length) {
        const AddressPiece& p = t->ByNew[low - 1];
        *run = (uint64_t)p.New + p.Length - x;
        *inPiece = 1;
        return p.Old + (x - p.New);
    }
    const uint64_t newEnd = low < t->PieceCount ? t->ByNew[low].New : 0x100000000ull;
    const uint32_t to = ToOld(t, x);
    // The old addresses outside the pieces from to on end at the next piece
    // there.
    low = 0;
    high = t->PieceCount;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (t->ByOld[middle].Old > to)
            high = middle;
        else
            low = middle + 1;
    }
    const uint64_t oldEnd = low < t->PieceCount ? t->ByOld[low].Old : 0x100000000ull;
    *run = std::min(newEnd - x, oldEnd - to);
    *inPiece = 0;
    return to;
}

bool SpanToOrder(const PageSpan& a, const PageSpan& b)
{
    return a.To < b.To;
}

// The stretches of [0, 4096) between the spans (sorted by the side that
// side picks), with the lengths before each, into gaps; their count.
uint32_t GapsBetween(const PageSpan* spans, uint32_t count, uint16_t PageSpan::*side, PageSpan* gaps)
{
    uint32_t n = 0, at = 0, before = 0;
    for (uint32_t i = 0; i <= count; i++) {
        uint32_t end = i < count ? spans[i].*side : 4096;
        if (end > at) {
            gaps[n].From = (uint16_t)at;
            gaps[n].Length = (uint16_t)(end - at);
            gaps[n].Before = (uint16_t)before;
            before += end - at;
            n++;
        }
        if (i < count)
            at = (uint32_t)(spans[i].*side) + spans[i].Length;
    }
    return n;
}

// The values [y, y + length) of the offsets from offset on that no span
// before took: taken as spans of t->PageClean (in the order of their
// offsets, next to the one before where both run on) and marked in taken.
void TakeFreeValues(CodeTransform* t, uint64_t* taken, uint32_t offset, uint32_t y, uint32_t length)
{
    for (uint32_t v = y, end = y + length; v < end;) {
        uint64_t word = taken[v >> 6] >> (v & 63);
        uint32_t inWord = 64 - (v & 63);
        int isTaken = (int)(word & 1);
        uint64_t differs = isTaken ? ~word : word;    // the run ends at the first bit that differs
        uint32_t run = differs ? (uint32_t)__builtin_ctzll(differs) : inWord;
        run = std::min(std::min(run, inWord), end - v);
        if (!isTaken) {
            taken[v >> 6] |= (run == 64 ? ~0ull : ((1ull << run) - 1)) << (v & 63);
            uint32_t from = offset + (v - y);
            PageSpan* last = t->PageCleanCount ? &t->PageClean[t->PageCleanCount - 1] : 0;
            if (last && (uint32_t)last->From + last->Length == from && (uint32_t)last->To + last->Length == v)
                last->Length = (uint16_t)(last->Length + run);
            else
                t->PageClean[t->PageCleanCount++] = { (uint16_t)from, (uint16_t)v, (uint16_t)run, 0 };
        }
        v += run;
    }
}

// The page map of the page at page (code_transform.h) into t: the clean
// spans, which send each offset in a piece to the low 12 bits of where the
// map sends it unless an offset before took them, in the order of their
// offsets and of their values, and the offsets and values outside them,
// which go one to the other in order.
void MapPage(CodeTransform* t, uint32_t page)
{
    uint64_t taken[4096 / 64] = {};
    t->PageCleanCount = 0;
    for (uint32_t o = 0; o < 4096;) {
        uint64_t run;
        int inPiece;
        uint32_t to = ShiftRun(t, page + o, &run, &inPiece);
        uint32_t n = run == 0 ? 1 : run < 4096 - o ? (uint32_t)run : 4096 - o;
        for (uint32_t done = 0; inPiece && done < n;) {
            // A part as far as its values wrap past 4095.
            uint32_t y = (to + done) & 0xFFF, length = std::min(n - done, 4096 - y);
            TakeFreeValues(t, taken, o + done, y, length);
            done += length;
        }
        o += n;
    }
    const uint32_t clean = t->PageCleanCount;
    memcpy(t->PageCleanByTo, t->PageClean, clean * sizeof(PageSpan));
    std::sort(t->PageCleanByTo, t->PageCleanByTo + clean, SpanToOrder);
    t->PageOffsetGaps = GapsBetween(t->PageClean, clean, &PageSpan::From, t->PageOffsetsLeft);
    t->PageValueGaps = GapsBetween(t->PageCleanByTo, clean, &PageSpan::To, t->PageValuesLeft);
}

// The last of count spans whose field is at most x (the first when none).
const PageSpan* SpanAtOrBelow(const PageSpan* spans, uint32_t count, uint16_t PageSpan::*field, uint32_t x)
{
    uint32_t low = 0, high = count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (spans[middle].*field <= x)
            low = middle + 1;
        else
            high = middle;
    }
    return &spans[low > 0 ? low - 1 : 0];
}

// An offset through the page map, or a value back (inverse).
uint32_t PageMapped(const CodeTransform* t, uint32_t x, int inverse)
{
    const PageSpan* clean = inverse ? t->PageCleanByTo : t->PageClean;
    uint16_t PageSpan::*from = inverse ? &PageSpan::To : &PageSpan::From;
    uint16_t PageSpan::*to = inverse ? &PageSpan::From : &PageSpan::To;
    if (t->PageCleanCount) {
        const PageSpan* s = SpanAtOrBelow(clean, t->PageCleanCount, from, x);
        if (x >= s->*from && x < (uint32_t)(s->*from) + s->Length)
            return s->*to + (x - s->*from);
    }
    const PageSpan* mine = inverse ? t->PageValuesLeft : t->PageOffsetsLeft;
    const PageSpan* other = inverse ? t->PageOffsetsLeft : t->PageValuesLeft;
    uint32_t mineCount = inverse ? t->PageValueGaps : t->PageOffsetGaps;
    uint32_t otherCount = inverse ? t->PageOffsetGaps : t->PageValueGaps;
    const PageSpan* g = SpanAtOrBelow(mine, mineCount, &PageSpan::From, x);
    uint32_t rank = g->Before + (x - g->From);
    const PageSpan* h = SpanAtOrBelow(other, otherCount, &PageSpan::Before, rank);
    return h->From + (rank - h->Before);
}

enum FieldKind { RelativeField = 1, AbsoluteField };

const uint64_t StopWalking = ~0ull;

// An instruction as far as its fields go: its length and up to two fields
// (offset in the instruction and kind).
struct Decoded {
    size_t Length;
    int Count;
    size_t At[2];
    int Kind[2];
};

void AddField(Decoded* d, size_t at, int kind)
{
    d->At[d->Count] = at;
    d->Kind[d->Count] = kind;
    d->Count++;
}

// The memory operand behind the ModRM byte at p[m] (room bytes from p on):
// its fields into d, and the offset behind it; 0 when it does not fit.
size_t DecodeModRM(uint32_t kind, const unsigned char* p, size_t m, size_t room, Decoded* d)
{
    if (m >= room)
        return 0;
    unsigned mod = p[m] >> 6, rm = p[m] & 7;
    size_t at = m + 1;
    if (mod == 3)
        return at;
    int sibNoBase = 0;
    if (rm == 4) {
        if (at >= room)
            return 0;
        sibNoBase = (p[at] & 7) == 5;
        at++;
    }
    if (mod == 0 && rm == 5) {
        AddField(d, at, kind == CodeTransformX64 ? RelativeField : AbsoluteField);
        return at + 4;
    }
    if ((mod == 0 && sibNoBase) || (mod == 2 && kind == CodeTransformX86)) {
        AddField(d, at, AbsoluteField);
        return at + 4;
    }
    return at + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

// Opcodes without a ModRM byte whose immediate is one byte or four (two
// behind 66), skipped whole so that it is not read as opcodes: jumps of
// rel8, push imm8, mov r8 imm8, and the accumulator forms.
int ShortImmediate(unsigned op)
{
    return (op >= 0x70 && op <= 0x7F) || op == 0xEB || (op >= 0xE0 && op <= 0xE3) || op == 0x6A ||
           (op >= 0xB0 && op <= 0xB7) || (op < 0x40 && (op & 7) == 4) || op == 0xA8 || op == 0xCD;
}

int WordImmediate(unsigned op)
{
    return (op < 0x40 && (op & 7) == 5) || op == 0xA9;
}

// Decodes the instruction at p (room bytes before the end of its range or
// block) as far as its length and fields go: 1 and *d, or 0 when the byte
// starts no instruction known here, or its instruction would not fit.
int Decode(uint32_t kind, const unsigned char* p, size_t room, Decoded* d)
{
    d->Count = 0;
    size_t at = 0;
    int wide = 1;                  // 32-bit immediates (not 16-bit behind 66)
    int rexW = 0;
    // Prefixes: operand size, and on x86-64 REX.
    if (room > 1 && p[0] == 0x66) {
        wide = 0;
        at = 1;
    }
    if (kind == CodeTransformX64 && at < room && (p[at] & 0xF0) == 0x40) {
        rexW = (p[at] & 8) != 0;
        at++;
    }
    if (at >= room)
        return 0;
    unsigned op = p[at];
    size_t behind = 0;
    if (at == 0 && (op == 0xE8 || op == 0xE9)) {
        AddField(d, 1, RelativeField);
        behind = 5;
    } else if (op == 0x0F && at + 1 < room && (p[at + 1] & 0xF0) == 0x80) {
        AddField(d, at + 2, RelativeField);
        behind = at + 6;
    } else if (op == 0x0F && at + 1 < room && Opcodes.Escaped[p[at + 1]] != NotModRM) {
        behind = DecodeModRM(kind, p, at + 2, room, d);
    } else if (Opcodes.OneByte[op] != NotModRM) {
        behind = DecodeModRM(kind, p, at + 1, room, d);
        if (behind && Opcodes.OneByte[op] == ModRMImmByte) {
            behind += 1;
        } else if (behind && Opcodes.OneByte[op] == ModRMImmWord) {
            if (wide && kind == CodeTransformX86)
                AddField(d, behind, AbsoluteField);
            behind += wide ? 4 : 2;
        }
    } else if (kind == CodeTransformX86 && wide &&
               (op == 0xA1 || op == 0xA3 || op == 0x68 || (op >= 0xB8 && op <= 0xBF))) {
        AddField(d, at + 1, AbsoluteField);
        behind = at + 5;
    } else if (op >= 0xB8 && op <= 0xBF) {
        behind = at + 1 + (rexW ? 8 : wide ? 4 : 2);
    } else if (ShortImmediate(op)) {
        behind = at + 2;
    } else if (WordImmediate(op) || op == 0x68) {
        behind = at + 1 + (wide ? 4 : 2);
    } else if (op == 0xC2) {
        behind = at + 3;
    }
    if (behind == 0 || behind > room)
        return 0;
    d->Length = behind;
    return 1;
}

uint32_t RewriteField(const CodeTransform* t, int kind, uint32_t address, uint32_t v, int inverse)
{
    if (kind == RelativeField) {
        uint32_t next = address + 4;
        return !inverse ? ToOld(t, next + v) - ToOld(t, next) : ToNew(t, v + ToOld(t, next)) - next;
    }
    const uint32_t newBase = (uint32_t)t->NewBase, oldBase = (uint32_t)t->OldBase;
    return !inverse ? ToOld(t, v - newBase) + oldBase : ToNew(t, v - oldBase) + newBase;
}

void TransformCodeRange(const CodeTransform* t, uint32_t address, unsigned char* p, unsigned char* limit,
                        int inverse)
{
    unsigned char* const first = p;
    while (p < limit) {
        Decoded d;
        if (!Decode(t->Kind, p, (size_t)(limit - p), &d)) {
            p++;
            continue;
        }
        for (int i = 0; i < d.Count; i++) {
            unsigned char* field = p + d.At[i];
            uint32_t fieldAddress = address + (uint32_t)(field - first);
            WriteLE32(field, RewriteField(t, d.Kind[i], fieldAddress, ReadLE32(field), inverse));
        }
        p += d.Length;
    }
}

// Data: each word at an address that is a multiple of its size whose value
// (its low 32 bits on x86-64, whose high ones must be the image base's)
// is rewritten as an absolute field.
void TransformDataRange(const CodeTransform* t, uint32_t address, unsigned char* p, unsigned char* limit,
                        int inverse)
{
    const uint32_t size = t->Kind == CodeTransformX64 ? 8 : 4;
    uint32_t skip = (size - (address & (size - 1))) & (size - 1);
    if (limit - p < (ptrdiff_t)skip)
        return;
    for (p += skip; limit - p >= (ptrdiff_t)size; p += size) {
        uint32_t low = ReadLE32(p);
        if (size == 8 && ReadLE32(p + 4) != (uint32_t)(t->NewBase >> 32))
            continue;
        WriteLE32(p, RewriteField(t, AbsoluteField, 0, low, inverse));
    }
}

// A table of RVAs: each word at an address that is a multiple of 4.
void TransformAddressRange(const CodeTransform* t, uint32_t address, unsigned char* p, unsigned char* limit,
                           int inverse)
{
    uint32_t skip = (4 - (address & 3)) & 3;
    if (limit - p < (ptrdiff_t)skip)
        return;
    for (p += skip; limit - p >= 4; p += 4)
        WriteLE32(p, inverse ? ToNew(t, ReadLE32(p)) : ToOld(t, ReadLE32(p)));
}

// Frame records, each its length (4 bytes) and an identifier (4 bytes, 0
// for a CIE) first: the third word of a FDE (its code's address relative
// to the field) is a relative field. *next is the file offset of the next
// record, carried from block to block; the walk stops for good at a length
// of 0 or of 64 bits, or at a record head that crosses the block's end.
void TransformFrameRange(const CodeTransform* t, uint64_t from, uint32_t address, unsigned char* bytes, uint64_t to,
                         uint64_t* next, int inverse)
{
    // bytes holds the file's bytes from offset from on.
    while (*next != StopWalking && *next < to) {
        if (*next < from || to - *next < 8) {
            *next = StopWalking;
            return;
        }
        const unsigned char* head = bytes + (*next - from);
        uint32_t length = ReadLE32(head);
        if (length == 0 || length == 0xffffffffu) {
            *next = StopWalking;
            return;
        }
        if (ReadLE32(head + 4) != 0 && length >= 8 && to - *next >= 12) {
            unsigned char* field = bytes + (*next - from) + 8;
            uint32_t fieldAddress = address + (uint32_t)(*next - from) + 8;
            WriteLE32(field, RewriteField(t, RelativeField, fieldAddress, ReadLE32(field), inverse));
        }
        *next += 4 + (uint64_t)length;
    }
}

// Base relocations: blocks of a page address (4 bytes), the block's size (4
// bytes, at least 8) and 2-byte entries of a type (high 4 bits) and an
// offset in the page (low 12). Each entry's offset is written as the
// distance from the entry before it in the block (mod 4096; from 0 for the
// first), which stays the same where the code moved as a whole. With
// mapped, the blocks in the order of their pages have each entry of a type
// other than 0 written through the block's page map instead (MapPage):
// mostly the offset of the place it names in the old build's page, as the
// old table holds it; *pageNext is the lowest page address that the next
// such block may have. *next is the file offset of the next block. Both
// carry over from block to block; the walk stops for good at a size below
// 8 or odd, or at a block that crosses the range's end or the 1 MiB
// block's.
void TransformRelocationRange(CodeTransform* t, int mapped, uint64_t from, unsigned char* bytes, uint64_t to,
                              uint64_t* next, uint64_t* pageNext, int inverse)
{
    while (*next != StopWalking && *next < to) {
        if (*next < from || to - *next < 8) {
            *next = StopWalking;
            return;
        }
        unsigned char* head = bytes + (*next - from);
        uint32_t size = ReadLE32(head + 4);
        if (size < 8 || (size & 1) || size > to - *next) {
            *next = StopWalking;
            return;
        }
        if (mapped) {
            // Blocks in the order of their pages, as tables are, go
            // through the page map; another block stays as it is.
            uint32_t page = ReadLE32(head);
            if (page >= *pageNext) {
                *pageNext = (uint64_t)page + 4096;
                MapPage(t, page);
                for (uint32_t at = 8; at < size; at += 2) {
                    unsigned entry = head[at] | (unsigned)head[at + 1] << 8;
                    if (entry >> 12 == 0)
                        continue;
                    entry = (entry & 0xF000) | PageMapped(t, entry & 0xFFF, inverse);
                    head[at] = (unsigned char)entry;
                    head[at + 1] = (unsigned char)(entry >> 8);
                }
            }
            *next += size;
            continue;
        }
        uint32_t previous = 0;
        for (uint32_t at = 8; at < size; at += 2) {
            unsigned entry = head[at] | (unsigned)head[at + 1] << 8;
            unsigned offset = entry & 0xFFF;
            unsigned written = inverse ? (previous + offset) & 0xFFF : (offset - previous) & 0xFFF;
            previous = inverse ? written : offset;
            entry = (entry & 0xF000) | written;
            head[at] = (unsigned char)entry;
            head[at + 1] = (unsigned char)(entry >> 8);
        }
        *next += size;
    }
}

bool OldOrder(const AddressPiece& a, const AddressPiece& b)
{
    return a.Old < b.Old;
}

int ReadNumber(const unsigned char** p, const unsigned char* end, uint64_t most, uint64_t* value)
{
    uint32_t used = ReadDeltaNumber(*p, end, value);
    if (!used || *value > most)
        return 0;
    *p += used;
    return 1;
}

} // namespace

int PrepareCodeTransform(CodeTransform* t, uint64_t newSize)
{
    if ((t->Kind != CodeTransformX86 && t->Kind != CodeTransformX64) || t->RangeCount > CodeRangesMost ||
        t->PieceCount > AddressPiecesMost)
        return 0;
    if (t->Kind == CodeTransformX86 && ((t->NewBase | t->OldBase) >> 32))
        return 0;
    uint64_t end = 0;
    for (uint32_t i = 0; i < t->RangeCount; i++) {
        const CodeRange& r = t->Ranges[i];
        if (r.Length == 0 || r.Kind > CodeRangeMappedRelocations || r.Offset < end || r.Offset > newSize ||
            r.Length > newSize - r.Offset || (uint64_t)r.Address + r.Length > 0x100000000ull)
            return 0;
        end = r.Offset + r.Length;
    }
    memcpy(t->ByOld, t->ByNew, t->PieceCount * sizeof(AddressPiece));
    std::sort(t->ByOld, t->ByOld + t->PieceCount, OldOrder);
    t->BeforeNew[0] = t->BeforeOld[0] = 0;
    for (uint32_t i = 0; i < t->PieceCount; i++) {
        const AddressPiece& n = t->ByNew[i];
        const AddressPiece& o = t->ByOld[i];
        if (n.Length == 0 || (uint64_t)n.New + n.Length > 0x100000000ull || (uint64_t)n.Old + n.Length > 0x100000000ull)
            return 0;
        if (i > 0 && ((uint64_t)t->ByNew[i - 1].New + t->ByNew[i - 1].Length > n.New ||
                      (uint64_t)t->ByOld[i - 1].Old + t->ByOld[i - 1].Length > o.Old))
            return 0;
        t->BeforeNew[i + 1] = t->BeforeNew[i] + n.Length;
        t->BeforeOld[i + 1] = t->BeforeOld[i] + o.Length;
    }
    return 1;
}

int ReadCodeTransform(const unsigned char* record, size_t size, uint64_t newSize, CodeTransform* t)
{
    const unsigned char* p = record;
    const unsigned char* end = record + size;
    uint64_t kind, count;
    if (!ReadNumber(&p, end, CodeTransformX64, &kind) || !ReadNumber(&p, end, ~0ull, &t->NewBase) ||
        !ReadNumber(&p, end, ~0ull, &t->OldBase) || !ReadNumber(&p, end, CodeRangesMost, &count))
        return 0;
    t->Kind = (uint32_t)kind;
    t->RangeCount = (uint32_t)count;
    uint64_t at = 0;
    for (uint32_t i = 0; i < t->RangeCount; i++) {
        uint64_t gap, length, address, rangeKind;
        if (!ReadNumber(&p, end, newSize, &gap) || !ReadNumber(&p, end, 0xffffffffu, &length) ||
            !ReadNumber(&p, end, 0xffffffffu, &address) ||
            !ReadNumber(&p, end, CodeRangeMappedRelocations, &rangeKind) || gap > newSize - at)
            return 0;
        t->Ranges[i].Offset = at + gap;
        t->Ranges[i].Length = (uint32_t)length;
        t->Ranges[i].Address = (uint32_t)address;
        t->Ranges[i].Kind = (uint32_t)rangeKind;
        at = t->Ranges[i].Offset + length;
    }
    if (!ReadNumber(&p, end, AddressPiecesMost, &count))
        return 0;
    t->PieceCount = (uint32_t)count;
    at = 0;
    for (uint32_t i = 0; i < t->PieceCount; i++) {
        uint64_t gap, old, length;
        if (!ReadNumber(&p, end, 0xffffffffu, &gap) || !ReadNumber(&p, end, 0xffffffffu, &old) ||
            !ReadNumber(&p, end, 0xffffffffu, &length) || at + gap > 0xffffffffu)
            return 0;
        t->ByNew[i].New = (uint32_t)(at + gap);
        t->ByNew[i].Old = (uint32_t)old;
        t->ByNew[i].Length = (uint32_t)length;
        at += gap + length;
    }
    return p == end && PrepareCodeTransform(t, newSize);
}

size_t WriteCodeTransform(const CodeTransform* t, unsigned char* to)
{
    size_t n = 0;
    n += WriteDeltaNumber(to + n, t->Kind);
    n += WriteDeltaNumber(to + n, t->NewBase);
    n += WriteDeltaNumber(to + n, t->OldBase);
    n += WriteDeltaNumber(to + n, t->RangeCount);
    uint64_t at = 0;
    for (uint32_t i = 0; i < t->RangeCount; i++) {
        const CodeRange& r = t->Ranges[i];
        n += WriteDeltaNumber(to + n, r.Offset - at);
        n += WriteDeltaNumber(to + n, r.Length);
        n += WriteDeltaNumber(to + n, r.Address);
        n += WriteDeltaNumber(to + n, r.Kind);
        at = r.Offset + r.Length;
    }
    n += WriteDeltaNumber(to + n, t->PieceCount);
    at = 0;
    for (uint32_t i = 0; i < t->PieceCount; i++) {
        const AddressPiece& piece = t->ByNew[i];
        n += WriteDeltaNumber(to + n, piece.New - at);
        n += WriteDeltaNumber(to + n, piece.Old);
        n += WriteDeltaNumber(to + n, piece.Length);
        at = (uint64_t)piece.New + piece.Length;
    }
    return n;
}

void TransformCode(CodeTransform* t, uint64_t start, unsigned char* bytes, uint32_t length, int inverse)
{
    const uint64_t end = start + length;
    for (uint32_t i = 0; i < t->RangeCount; i++) {
        const CodeRange& r = t->Ranges[i];
        if (start == 0) {
            t->FrameNext[i] = r.Offset;
            t->PageNext[i] = 0;
        }
        uint64_t from = r.Offset > start ? r.Offset : start;
        uint64_t to = r.Offset + r.Length < end ? r.Offset + r.Length : end;
        if (from >= to)
            continue;
        uint32_t address = r.Address + (uint32_t)(from - r.Offset);
        unsigned char* p = bytes + (from - start);
        if (r.Kind == CodeRangeCode)
            TransformCodeRange(t, address, p, bytes + (to - start), inverse);
        else if (r.Kind == CodeRangeData)
            TransformDataRange(t, address, p, bytes + (to - start), inverse);
        else if (r.Kind == CodeRangeAddresses)
            TransformAddressRange(t, address, p, bytes + (to - start), inverse);
        else if (r.Kind == CodeRangeFrames)
            TransformFrameRange(t, from, address, p, to, &t->FrameNext[i], inverse);
        else
            TransformRelocationRange(t, r.Kind == CodeRangeMappedRelocations, from, p, to, &t->FrameNext[i],
                                     &t->PageNext[i], inverse);
    }
}

void VisitCodeFields(uint32_t kind, uint32_t address, const unsigned char* bytes, uint32_t length,
                     CodeFieldVisitor visit, void* context)
{
    for (const unsigned char *p = bytes, *limit = bytes + length; p < limit;) {
        Decoded d;
        if (!Decode(kind, p, (size_t)(limit - p), &d)) {
            p++;
            continue;
        }
        for (int i = 0; i < d.Count; i++)
            visit(context, address + (uint32_t)(p + d.At[i] - bytes), d.Kind[i] == RelativeField,
                  ReadLE32(p + d.At[i]));
        p += d.Length;
    }
}
