// The code transform of deltas between two builds of a program: any bytes
// come back whole, code that only moved matches the old build, records
// that break the rules are refused, and make-patch's choice between the
// transformed and the plain delta on crafted PE images of both machines.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "archive/delta/apply_delta.h"
#include "archive/delta/code_transform.h"
#include "archive/format/format.h"
#include "host/crafted_pe.h"
#include "tool/patch/code_deltas.h"

namespace {

std::unique_ptr<CodeTransform> NewTransform()
{
    std::unique_ptr<CodeTransform> t(new CodeTransform);
    memset(t.get(), 0, sizeof *t);
    return t;
}

// A made-up program: functions that call each other (E8), branch inside
// themselves (0F 8x) and read a table behind the code (8B 05: absolute on
// x86, relative to the instruction's end on x86-64), with pushes and pops
// between them, which start no field. The second build has
// one more function in the middle (at *addedAt of the code, *addedSize
// bytes) and one function edited; with movedTable, also the table 64 bytes
// further on, and other bytes in and around it.
const size_t TableBytes = 4096;
Bytes ProgramCode(bool plus, bool second, uint32_t* addedAt = 0, uint32_t* addedSize = 0, bool movedTable = false)
{
    const int functions = 300;
    std::vector<int> order;
    for (int i = 0; i < functions; i++) {
        order.push_back(i);
        if (second && i == functions / 3)
            order.push_back(functions);          // the added function
    }
    struct Instruction {
        int kind;          // 0 filler byte, 1 call, 2 branch, 3 table read
        int argument;
        unsigned char filler;
    };
    auto body = [&](int f) {
        std::mt19937 rng(1000 + f);
        std::vector<Instruction> list;
        int count = 60 + (int)(rng() % 80);
        for (int k = 0; k < count; k++) {
            unsigned r = rng() % 10;
            if (r == 0)
                list.push_back({ 1, (int)(rng() % functions), 0 });
            else if (r == 1)
                list.push_back({ 2, (int)(rng() % 64), 0 });
            else if (r == 2)
                list.push_back({ 3, (int)(rng() % 1024) * 4, 0 });
            else
                list.push_back({ 0, 0, (unsigned char)(0x50 + rng() % 16) });   // push, pop
        }
        if (second && f == 200)
            list[10].filler ^= 1;
        return list;
    };
    auto size = [](const Instruction& i) { return i.kind == 0 ? 1 : i.kind == 1 ? 5 : 6; };
    std::vector<uint32_t> start(functions + 1);
    uint32_t at = CraftedCodeRva;
    for (int f : order) {
        start[f] = at;
        for (const Instruction& i : body(f))
            at += size(i);
    }
    const uint32_t table = at + (movedTable ? 64 : 0);
    if (second && addedAt) {
        *addedAt = start[functions] - CraftedCodeRva;
        *addedSize = start[functions / 3 + 1] - start[functions];
    }
    Bytes code;
    for (int f : order) {
        for (const Instruction& i : body(f)) {
            uint32_t here = CraftedCodeRva + (uint32_t)code.size();
            unsigned char field[4];
            if (i.kind == 0) {
                code.push_back(i.filler);
                continue;
            }
            if (i.kind == 1) {
                code.push_back(0xE8);
                WriteLE32(field, start[i.argument] - (here + 5));
            } else if (i.kind == 2) {
                code.push_back(0x0F);
                code.push_back(0x84);
                WriteLE32(field, start[f] + (uint32_t)i.argument - (here + 6));
            } else {
                code.push_back(0x8B);
                code.push_back(0x05);
                WriteLE32(field, plus ? table + i.argument - (here + 6) : table + i.argument);
            }
            code.insert(code.end(), field, field + 4);
        }
    }
    std::mt19937 rng(movedTable ? 8 : 7);
    for (uint32_t i = 0; i < TableBytes + (table - at); i++)
        code.push_back((unsigned char)(0x50 + rng() % 16));
    return code;
}

Bytes Program(bool plus, bool second, bool movedTable = false)
{
    CraftedPe p;
    p.Plus = plus;
    p.Code = ProgramCode(plus, second, 0, 0, movedTable);
    return BuildCraftedPe(p);
}

struct Applied {
    int fault;
    Bytes made;
};

Applied Apply(const Bytes& delta, const Bytes& old)
{
    std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
    Applied a;
    auto read = [](void* context, uint64_t offset, unsigned char* to, uint32_t length) {
        const Bytes* o = static_cast<const Bytes*>(context);
        memcpy(to, o->data() + offset, length);
        return 1;
    };
    auto sink = [](void* context, const unsigned char* bytes, uint32_t length) {
        Bytes* made = static_cast<Bytes*>(context);
        made->insert(made->end(), bytes, bytes + length);
        return 1;
    };
    a.fault = ApplyDelta(delta.data(), delta.size(), old.size(), read, const_cast<Bytes*>(&old), buffers.get(), sink,
                         &a.made);
    return a;
}

DeltaInput InputOf(const Bytes& old, const Bytes& now)
{
    DeltaInput in = {};
    in.Old = old.data();
    in.OldSize = old.size();
    in.New = now.data();
    in.NewSize = now.size();
    return in;
}

} // namespace

// Whatever the bytes and the map, the inverse gives them back, for every
// kind of range, also where ranges and frame records cross the 1 MiB
// blocks.
TEST(CodeTransformTest, AnyBytesComeBackWhole)
{
    std::mt19937 rng(3);
    Bytes data(2600000);
    for (unsigned char& b : data) {
        unsigned r = rng() % 8;
        b = r == 0 ? 0xE8 : r == 1 ? 0x0F : r == 2 ? 0x05 : (unsigned char)rng();
    }
    // Base relocation blocks from 2,450,000 on, of pages in the map's
    // pieces, between them and across their edges, in order (with now and
    // then one out of order).
    for (uint32_t at = 2450000, page = 0; at + 200 < 2550000;) {
        uint32_t size = 8 + 2 * (uint32_t)(rng() % 90);
        page += (uint32_t)(rng() % 4) << 12;
        WriteLE32(&data[at], rng() % 16 ? page : page - 0x2000);
        WriteLE32(&data[at + 4], size);
        at += size;
    }
    // Pointers into the image in the data range (x86-64's high half too).
    for (size_t at = 1300000; at < 1800000; at += 64) {
        WriteLE32(&data[at], 0x400000 + (uint32_t)(rng() % 0x400000));
        WriteLE32(&data[at + 4], 1);
    }
    // Frame records from 2,000,000 on, across the second block's end.
    for (size_t at = 2000000, i = 0; at + 64 < 2400000; i++) {
        uint32_t length = 12 + 4 * (uint32_t)(rng() % 8);
        WriteLE32(&data[at], length);
        WriteLE32(&data[at + 4], i % 5 == 0 ? 0 : (uint32_t)i);
        at += 4 + length;
    }
    for (uint32_t kind : { (uint32_t)CodeTransformX86, (uint32_t)CodeTransformX64 })
    for (uint32_t relocations : { (uint32_t)CodeRangeRelocations, (uint32_t)CodeRangeMappedRelocations }) {
        SCOPED_TRACE(kind);
        SCOPED_TRACE(relocations);
        std::unique_ptr<CodeTransform> t = NewTransform();
        t->Kind = kind;
        t->NewBase = kind == CodeTransformX86 ? 0x400000 : 0x100400000ull;
        t->OldBase = kind == CodeTransformX86 ? 0x10000000 : 0x140000000ull;
        t->RangeCount = 5;
        t->Ranges[0] = { 1000, 1200000, 0x1000, CodeRangeCode };
        t->Ranges[1] = { 1300000, 500000, 0x200000, CodeRangeData };
        t->Ranges[2] = { 1800000, 200000, 0x300000, CodeRangeAddresses };
        t->Ranges[3] = { 2000000, 400000, 0x340000, CodeRangeFrames };
        t->Ranges[4] = { 2450000, 100000, 0x400000, relocations };
        const AddressPiece pieces[] = { { 0x1000, 0x3010, 0x50000 }, { 0x60000, 0x1000, 0x1000 },
                                        { 0x90000, 0x200000, 0x100000 }, { 0x400000, 0x90000, 0x10 } };
        t->PieceCount = 4;
        memcpy(t->ByNew, pieces, sizeof pieces);
        ASSERT_EQ(1, PrepareCodeTransform(t.get(), data.size()));
        Bytes work = data;
        for (uint64_t at = 0; at < work.size(); at += DeltaBlockSize) {
            uint32_t length = (uint32_t)std::min<uint64_t>(DeltaBlockSize, work.size() - at);
            TransformCode(t.get(), at, work.data() + at, length, 0);
        }
        for (uint32_t i = 0; i < t->RangeCount; i++) {
            const CodeRange& r = t->Ranges[i];
            EXPECT_NE(0, memcmp(&data[r.Offset], &work[r.Offset], r.Length)) << "range of kind " << r.Kind;
        }
        for (uint64_t at = 0; at < work.size(); at += DeltaBlockSize) {
            uint32_t length = (uint32_t)std::min<uint64_t>(DeltaBlockSize, work.size() - at);
            TransformCode(t.get(), at, work.data() + at, length, 1);
        }
        EXPECT_EQ(data, work);
    }
}

// Each block is rewritten within its own bytes: a range whose part in a
// block is shorter than the distance to its first aligned word, at the
// block's end, writes nothing behind the block.
TEST(CodeTransformTest, StaysWithinTheBlock)
{
    for (uint32_t kind : { (uint32_t)CodeRangeData, (uint32_t)CodeRangeAddresses }) {
        std::unique_ptr<CodeTransform> t = NewTransform();
        t->Kind = CodeTransformX64;
        t->RangeCount = 1;
        t->Ranges[0] = { DeltaBlockSize - 3, 100, 0x1001, kind };   // 3 bytes in the first block, not aligned
        t->PieceCount = 1;
        t->ByNew[0] = { 0x1000, 0x2000, 0x1000 };
        ASSERT_EQ(1, PrepareCodeTransform(t.get(), DeltaBlockSize + 97));
        // Behind the block, words that the map would change (0x1500).
        Bytes block(DeltaBlockSize + 64, 0);
        for (size_t at = DeltaBlockSize; at < block.size(); at += 4)
            block[at + 1] = 0x15;
        const Bytes behind(block.end() - 64, block.end());
        for (int inverse = 0; inverse < 2; inverse++) {
            TransformCode(t.get(), 0, block.data(), DeltaBlockSize, inverse);
            EXPECT_EQ(behind, Bytes(block.end() - 64, block.end())) << "range of kind " << kind;
        }
    }
}

// Base relocations by the map: each entry of code that moved reads as the
// old build's entry for the same place (the low 12 bits of its old
// address), in a page that moved whole and in one across the edge of added
// or removed code alike; padding stays as it was. Where removed code makes
// two places of one new page fall on one old offset, the first keeps it
// and the other takes a value left over; every entry comes back.
TEST(CodeTransformTest, MappedRelocationsReadAsTheOldTable)
{
    const struct {
        const char* label;
        int32_t moved;                  // bytes added at 0x1800 (removed when below 0)
        std::vector<uint32_t> old;      // relocated places of the old build
    } cases[] = {
        { "0x230 bytes added", 0x230, { 0x1010, 0x1100, 0x1900, 0x1DC8, 0x1FF0, 0x2004, 0x2A00, 0x3100, 0x3DD0, 0x3DD4 } },
        // New page 0x1000 ends with old 0x2000-0x22FF, whose offsets the
        // page's start holds: its offsets 0xD00-0xFFF take the values left
        // over, 0x800-0xAFF, and 0x2100 (new 0x1E00) reads as 0x900.
        { "0x300 bytes removed", -0x300, { 0x1010, 0x1100, 0x1C00, 0x2100, 0x2400, 0x3050, 0x3310 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<CodeTransform> t = NewTransform();
        t->Kind = CodeTransformX86;
        t->NewBase = t->OldBase = 0x400000;
        t->PieceCount = 2;
        t->ByNew[0] = { 0x1000, 0x1000, 0x800 };
        t->ByNew[1] = c.moved > 0 ? AddressPiece{ 0x1800 + (uint32_t)c.moved, 0x1800, 0x10000 }
                                  : AddressPiece{ 0x1800, 0x1800 - (uint32_t)c.moved, 0x10000 };
        // The new build's table: a block per page, each entry of type 3 for
        // the place's new address, a padding entry where the count is odd.
        Bytes table;
        std::vector<uint32_t> expected;     // what each entry should read as, in the new table's order
        uint32_t page = ~0u;
        size_t head = 0;
        auto close = [&] {
            if (page == ~0u)
                return;
            if ((table.size() - head) % 4 != 0) {
                table.push_back(0);
                table.push_back(0);
                expected.push_back(0);
            }
            WriteLE32(&table[head + 4], (uint32_t)(table.size() - head));
        };
        for (uint32_t old : c.old) {
            uint32_t now = old < 0x1800 ? old : old + c.moved;
            if ((now & ~0xFFFu) != page) {
                close();
                page = now & ~0xFFFu;
                head = table.size();
                table.resize(head + 8);
                WriteLE32(&table[head], page);
            }
            uint32_t offset = now & 0xFFF;
            table.push_back((unsigned char)offset);
            table.push_back((unsigned char)(0x30 | offset >> 8));
            expected.push_back(0x3000 | (old == 0x2100 && c.moved < 0 ? 0x900 : old & 0xFFF));
        }
        close();
        t->RangeCount = 1;
        t->Ranges[0] = { 0, (uint32_t)table.size(), 0x20000, CodeRangeMappedRelocations };
        ASSERT_EQ(1, PrepareCodeTransform(t.get(), table.size()));
        Bytes work = table;
        TransformCode(t.get(), 0, work.data(), (uint32_t)work.size(), 0);
        std::vector<uint32_t> seen;
        for (size_t at = 0; at < work.size(); at += ReadLE32(&work[at + 4])) {
            EXPECT_EQ(ReadLE32(&table[at]), ReadLE32(&work[at])) << "page address";
            for (size_t e = at + 8; e < at + ReadLE32(&work[at + 4]); e += 2)
                seen.push_back(work[e] | (uint32_t)work[e + 1] << 8);
        }
        EXPECT_EQ(expected, seen);
        TransformCode(t.get(), 0, work.data(), (uint32_t)work.size(), 1);
        EXPECT_EQ(table, work);
    }
}

// With the map of the two builds, the new build's code reads as the old
// one's: apart from the added function and the edited byte, the rewritten
// new file holds the old file's bytes. Where the table moved too, among
// bytes that match nothing, the code's fields that read it tell where it
// went.
TEST(CodeTransformTest, MovedCodeReadsAsTheOldBuild)
{
    for (bool plus : { false, true })
    for (bool movedTable : { false, true }) {
        SCOPED_TRACE(plus ? "x86-64" : "x86");
        SCOPED_TRACE(movedTable ? "table moved" : "table behind the code");
        Bytes old = Program(plus, false), now = Program(plus, true, movedTable);
        uint32_t addedAt = 0, addedSize = 0;
        const size_t oldCode = ProgramCode(plus, false).size() - TableBytes;
        ProgramCode(plus, true, &addedAt, &addedSize, movedTable);
        std::unique_ptr<CodeTransform> t = NewTransform();
        ASSERT_TRUE(FindCodeTransform(old.data(), old.size(), now.data(), now.size(), t.get()));
        EXPECT_EQ(plus ? (uint32_t)CodeTransformX64 : (uint32_t)CodeTransformX86, t->Kind);
        Bytes rewritten = now;
        TransformCode(t.get(), 0, rewritten.data(), (uint32_t)rewritten.size(), 0);
        // The functions before the added one, and behind it (moved by its
        // size), against the old build's: the plain new build differs in
        // many places (every call and table read across the added
        // function), the rewritten one in the edited byte and a few fields
        // at the edges of the map's pieces.
        const size_t code = CraftedPe().SizeOfHeaders;
        size_t differing = 0, plainDiffering = 0;
        for (size_t i = code; i < code + oldCode; i++) {
            size_t j = i < code + addedAt ? i : i + addedSize;
            differing += old[i] != rewritten[j];
            plainDiffering += old[i] != now[j];
        }
        EXPECT_GT(plainDiffering, 1000u);
        EXPECT_LE(differing, 16u) << "of " << plainDiffering;
    }
}

// make-patch keeps the transformed delta when it is smaller, and it
// applies to the new build exactly; pairs that are not two PE images of one
// machine get the plain delta.
TEST(CodeTransformTest, MakePatchRewritesProgramsOnly)
{
    for (bool plus : { false, true }) {
        SCOPED_TRACE(plus ? "x86-64" : "x86");
        Bytes old = Program(plus, false), now = Program(plus, true);
        std::vector<unsigned char> plain, chosen;
        ASSERT_TRUE(MakeDelta(InputOf(old, now), UINT64_MAX, CompressDefault, &plain));
        bool transformed = false;
        ASSERT_TRUE(MakeFileDelta(InputOf(old, now), UINT64_MAX, CompressDefault, &chosen, &transformed));
        EXPECT_TRUE(transformed);
        EXPECT_LT(chosen.size() * 2, plain.size()) << chosen.size() << " against " << plain.size();
        EXPECT_EQ(DeltaVersionTransformed, chosen[0]);
        Applied a = Apply(chosen, old);
        EXPECT_EQ(DeltaSound, a.fault);
        EXPECT_EQ(now, a.made);
    }
    const Bytes x86 = Program(false, false), x64 = Program(true, true);
    Bytes text(x64.size(), 'a');
    const struct {
        const char* label;
        const Bytes& old;
        const Bytes& now;
    } others[] = { { "x86 to x86-64", x86, x64 }, { "text to x86-64", text, x64 }, { "x86 to text", x86, text } };
    for (const auto& o : others) {
        std::vector<unsigned char> delta;
        bool transformed = true;
        ASSERT_TRUE(MakeFileDelta(InputOf(o.old, o.now), UINT64_MAX, CompressDefault, &delta, &transformed)) << o.label;
        EXPECT_FALSE(transformed) << o.label;
        EXPECT_EQ(DeltaVersion, delta[0]) << o.label;
    }
}

// Records that break a rule are refused: read alone, and in a delta, whose
// check then fails on its header.
TEST(CodeTransformTest, RefusesUnsoundRecords)
{
    // kind, bases, ranges (gap, length, address, kind), pieces (gap, old, length)
    auto record = [](std::vector<uint64_t> numbers) {
        Bytes r;
        for (uint64_t v : numbers) {
            unsigned char n[10];
            r.insert(r.end(), n, n + WriteDeltaNumber(n, v));
        }
        return r;
    };
    const uint64_t newSize = 5000;
    std::unique_ptr<CodeTransform> t = NewTransform();
    const Bytes sound = record({ 1, 0x400000, 0x400000, 1, 100, 4000, 0x1000, 0, 2, 0x1000, 0x1000, 0x800, 0, 0x2000, 0x100 });
    ASSERT_EQ(1, ReadCodeTransform(sound.data(), sound.size(), newSize, t.get()));
    const struct {
        const char* label;
        Bytes record;
    } cases[] = {
        { "kind 3", record({ 3, 0, 0, 0, 0 }) },
        { "x86 with a base past 32 bits", record({ 1, 1ull << 32, 0, 0, 0 }) },
        { "range beyond the file", record({ 1, 0, 0, 1, 100, 4901, 0x1000, 0, 0 }) },
        { "empty range", record({ 1, 0, 0, 1, 100, 0, 0x1000, 0, 0 }) },
        { "range of kind 6", record({ 1, 0, 0, 1, 100, 10, 0x1000, 6, 0 }) },
        { "range past 4 GiB of addresses", record({ 1, 0, 0, 1, 0, 10, 0xfffffffa, 0, 0 }) },
        { "more ranges than a PE has", record({ 1, 0, 0, 97 }) },
        { "pieces overlap in old addresses",
          record({ 1, 0, 0, 0, 2, 0x1000, 0x1000, 0x800, 0, 0x17ff, 0x100 }) },
        { "empty piece", record({ 1, 0, 0, 0, 1, 0x1000, 0x1000, 0 }) },
        { "piece past 4 GiB", record({ 1, 0, 0, 0, 1, 0xfffff000, 0x1000, 0x2000 }) },
        { "more pieces than allowed", record({ 1, 0, 0, 0, AddressPiecesMost + 1 }) },
        { "cut short", Bytes(sound.begin(), sound.end() - 1) },
        { "a byte behind", [&] { Bytes b = sound; b.push_back(0); return b; }() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(0, ReadCodeTransform(c.record.data(), c.record.size(), newSize, t.get())) << c.label;

    // In a delta: the sound one applies, a damaged record fails the check.
    Bytes old(newSize, 1), now(newSize, 2);
    ASSERT_EQ(1, ReadCodeTransform(sound.data(), sound.size(), newSize, t.get()));
    DeltaInput in = InputOf(old, now);
    in.Transform = t.get();
    std::vector<unsigned char> delta;
    ASSERT_TRUE(MakeDelta(in, UINT64_MAX, CompressDefault, &delta));
    std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
    EXPECT_EQ(DeltaSound, CheckDelta(delta.data(), delta.size(), buffers.get()));
    DeltaHeader header;
    ASSERT_EQ(1, ReadDeltaHeader(delta.data(), delta.size(), &header));
    ASSERT_EQ(sound.size(), header.TransformSize);
    delta[header.TransformAt] = 3;
    EXPECT_EQ(DeltaBadHeader, CheckDelta(delta.data(), delta.size(), buffers.get()));
}
