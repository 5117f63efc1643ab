// The code transform of a delta between two builds of a program: the
// address fields of x86 and x86-64 code (calls, jumps, addresses of data)
// in the new file are rewritten as the old build would hold them, so that
// code that only moved matches the old file byte for byte. Portable: qz2
// rewrites the new file before diffing it, the applier turns each block of
// what the delta makes back into the new file's bytes.
//
// The record (in a delta of version 4, behind its header; numbers as in
// delta_format.h):
//   kind: 1 for 32-bit x86 code, 2 for x86-64 code
//   the new image's base and the old one's (of at most 32 bits with kind 1)
//   the count of ranges (at most CodeRangesMost), each: its file offset as
//     the distance from the end of the range before (from 0 for the
//     first), its length, its address (RVA), its kind: 0 code, 1 data,
//     2 a table of addresses, 3 frame records, 4 base relocations, 5 base
//     relocations by the map;
//     ranges lie inside the new file, in order, apart, lengths above 0,
//     addresses and lengths within 32 bits
//   the count of address pieces (at most AddressPiecesMost), each: its new
//     address as the distance from the end of the piece before (from 0),
//     its old address, its length; pieces lie apart in the new addresses
//     and in the old ones, lengths above 0, within 32 bits
//
// The pieces make a one-to-one map F of 32-bit addresses: an address in a
// piece goes to the old address at the same distance into it; the others
// keep their order and fill the old addresses outside every piece (the
// n-th such new address to the n-th such old one).
//
// Fields in code: within each code range, the bytes are read in order as
// instructions, as far as their fields go (prefixes, opcodes, ModRM and SIB
// bytes are never rewritten, so the two directions decode alike):
//   E8, E9 (call, jmp), 0F 80-8F (jcc): rel32, a relative field;
//   an opcode with a ModRM byte (code_transform.cpp's tables) addressing
//     memory by disp32 alone (mod 0, r/m 5): relative (to the field's end)
//     with kind 2, absolute with kind 1; with no base register (SIB base 5,
//     mod 0), or with kind 1 a base and disp32 (mod 2): absolute;
//   with kind 1: the imm32 of C7, 81, 69 (an opcode with a ModRM byte) and
//     of A1, A3 (mov eax to and from memory), 68 (push) and B8-BF (mov to a
//     register): absolute.
// A byte that starts no instruction with a field, or one that would cross
// the end of its code range or of its 1 MiB block of the new file, is
// passed over; after an instruction with fields the reading goes on behind
// it.
// Fields in data: within each data range, every word at an address that is
// a multiple of its size (4 bytes with kind 1; 8 with kind 2, where only
// words whose high 32 bits are those of the new base count, and their low
// 32 bits are the field) is an absolute field.
// In a table of addresses (such as the function table of x86-64 images),
// every word at an address that is a multiple of 4 is an address (RVA),
// written as F(v).
// Frame records (as in .eh_frame): from the start of the range, records
// of a 4-byte length (0, or the 64-bit form, ends the walk) and a 4-byte
// identifier; in each one whose identifier is not 0 (a FDE) and that holds
// 8 bytes more, the third word is a relative field. A record head or field
// that crosses the end of a 1 MiB block ends the walk, or is passed over.
// Base relocations (as in .reloc): from the start of the range, blocks of
// a page address, a size (at least 8, even: else the walk ends) and 2-byte
// entries; each entry's low 12 bits (its offset in the page) are written
// as the distance from the offset of the entry before it in the block
// (mod 4096; from 0 for the first). A block that crosses the end of the
// range or of a 1 MiB block ends the walk. Base relocations by the map: as
// base relocations, but in each block whose page address P is at least
// 4096 above the page address of the last such block before it in the
// range (every block of a table in the order of its pages), each entry
// whose type (high 4 bits) is not 0 has its low 12 bits o written as M(o),
// and the other blocks stay as they are. M, the page map, goes one to one
// over 12-bit values: first, in order, each o where P + o lies in a piece
// (addresses past 2^32 wrap to 0) goes to the low 12 bits of F(P + o)
// unless an o before it took them; then the offsets left go, in order, to
// the values left, in order. Where the page's code moved, M writes each
// entry as the old build's table holds it for the same place. Entries of
// type 0 (padding), the page address and the size stay as they are.
// A relative field v at address a (of its first byte) points to
// T = a + 4 + v; it is written as F(T) - F(a + 4). An absolute field v is
// written as F(v - newBase) + oldBase (low 32 bits of the bases). Both are
// one-to-one, so any bytes come back whole, whatever they held; values far
// from the image (v - newBase beyond every piece) stay as they are when the
// bases are equal.
#ifndef ARCHIVE_DELTA_CODE_TRANSFORM_H
#define ARCHIVE_DELTA_CODE_TRANSFORM_H

#include <stddef.h>
#include <stdint.h>

enum {
    CodeTransformX86 = 1,
    CodeTransformX64 = 2,
    CodeRangesMost = 96,          // a PE file has at most 96 sections
    AddressPiecesMost = 4096
};

enum {
    CodeRangeCode = 0,
    CodeRangeData = 1,
    CodeRangeAddresses = 2,
    CodeRangeFrames = 3,
    CodeRangeRelocations = 4,
    CodeRangeMappedRelocations = 5
};

struct CodeRange {
    uint64_t Offset;      // in the new file
    uint32_t Length;
    uint32_t Address;     // RVA of its first byte
    uint32_t Kind;        // CodeRangeCode to CodeRangeMappedRelocations
};

struct AddressPiece {
    uint32_t New, Old, Length;
};

// Offsets From .. From + Length - 1 of a page that its page map sends to
// To .. To + Length - 1; Before, the length of the spans before it in its
// list.
struct PageSpan {
    uint16_t From, To, Length, Before;
};
enum { PageSpansMost = 4096 };   // parts of a page's offsets, each of one at least

// A record read and made ready for use: the pieces in both orders, with
// the lengths of the pieces before each.
struct CodeTransform {
    uint32_t Kind;
    uint64_t NewBase, OldBase;
    uint32_t RangeCount;
    CodeRange Ranges[CodeRangesMost];
    uint32_t PieceCount;
    AddressPiece ByNew[AddressPiecesMost];
    AddressPiece ByOld[AddressPiecesMost];
    uint64_t BeforeNew[AddressPiecesMost + 1];   // lengths of the pieces before, in ByNew's order
    uint64_t BeforeOld[AddressPiecesMost + 1];
    uint64_t FrameNext[CodeRangesMost];   // TransformCode's walk of frame records and relocation blocks
    uint64_t PageNext[CodeRangesMost];    // the lowest page address a relocation block is mapped at
    // The page map of a block of base relocations by the map.
    uint32_t PageCleanCount, PageOffsetGaps, PageValueGaps;
    PageSpan PageClean[PageSpansMost], PageCleanByTo[PageSpansMost];
    PageSpan PageOffsetsLeft[PageSpansMost + 1], PageValuesLeft[PageSpansMost + 1];
};

// Reads the record of size bytes into *t for a new file of newSize bytes:
// 1 when it is exactly a sound record as above, 0 otherwise.
int ReadCodeTransform(const unsigned char* record, size_t size, uint64_t newSize, CodeTransform* t);

// The record of t (its Kind, bases, ranges and ByNew pieces) into to (room
// for CodeTransformRecordMost bytes); the bytes written.
enum { CodeTransformRecordMost = 4 * 10 + CodeRangesMost * 40 + 10 + AddressPiecesMost * 30 };
size_t WriteCodeTransform(const CodeTransform* t, unsigned char* to);

// Makes t ready after its ranges and ByNew pieces were set (sorted by new
// address): 1, or 0 when they break the rules above.
int PrepareCodeTransform(CodeTransform* t, uint64_t newSize);

// Rewrites the fields of length bytes of the new file that begin at offset
// start, which must be the start of a 1 MiB block (delta_format.h): the new
// file's fields as the old build's (forward), or back (inverse). A pass
// takes the blocks in order from the first: the walk of frame records
// carries over from one block to the next.
void TransformCode(CodeTransform* t, uint64_t start, unsigned char* bytes, uint32_t length, int inverse);

// For make-patch's map: the fields of length bytes of code at address (an
// RVA) of a program of kind CodeTransformX86 or CodeTransformX64, as a code
// range reads them: each one's address, whether it is relative (else
// absolute) and its value.
typedef void (*CodeFieldVisitor)(void* context, uint32_t address, int relative, uint32_t value);
void VisitCodeFields(uint32_t kind, uint32_t address, const unsigned char* bytes, uint32_t length,
                     CodeFieldVisitor visit, void* context);

#endif
