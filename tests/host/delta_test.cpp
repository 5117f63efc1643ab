// Deltas: what the writer makes the applier turns back into the new file,
// and hostile deltas are refused with the fault that names what is wrong,
// before the faulty block's bytes reach the sink.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/codec/compress.h"
#include "archive/delta/apply_delta.h"
#include "archive/delta/delta_writer.h"
#include "archive/delta/section_coder.h"
#include "archive/delta/section_decoder.h"
#include "archive/format/format.h"
#include "support/section_golden.h"
#include "test_data.h"

namespace {

typedef std::vector<unsigned char> Bytes;

struct OldFile {
    const Bytes* bytes;
    bool fail;
};

int ReadOld(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    OldFile* old = static_cast<OldFile*>(context);
    if (old->fail || offset > old->bytes->size() || length > old->bytes->size() - offset)
        return 0;
    memcpy(to, old->bytes->data() + offset, length);
    return 1;
}

struct Sink {
    Bytes bytes;
    int calls;
    int stopAt;              // the call that says stop, or -1
};

int Take(void* context, const unsigned char* bytes, uint32_t length)
{
    Sink* sink = static_cast<Sink*>(context);
    if (sink->calls++ == sink->stopAt)
        return 0;
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + length);
    return 1;
}

std::unique_ptr<DeltaBuffers> Buffers()
{
    return std::unique_ptr<DeltaBuffers>(new DeltaBuffers);
}

// models: two section models of the caller's, or none (MakeDelta's own).
Bytes MakeOrFail(const Bytes& oldBytes, const Bytes& newBytes, uint64_t limit = UINT64_MAX,
                 SectionModel* models = nullptr)
{
    DeltaInput in = {};
    in.Old = oldBytes.data();
    in.OldSize = oldBytes.size();
    in.New = newBytes.data();
    in.NewSize = newBytes.size();
    memset(in.OldDigest, 0x11, sizeof in.OldDigest);
    memset(in.NewDigest, 0x22, sizeof in.NewDigest);
    Bytes delta;
    EXPECT_TRUE(models ? MakeDelta(in, limit, CompressDefault, models, &delta)
                       : MakeDelta(in, limit, CompressDefault, &delta));
    return delta;
}

int Apply(const Bytes& delta, const Bytes& oldBytes, Sink* sink, bool oldFails = false)
{
    OldFile old = { &oldBytes, oldFails };
    auto buffers = Buffers();
    return ApplyDelta(delta.data(), delta.size(), oldBytes.size(), ReadOld, &old, buffers.get(), Take, sink);
}

Bytes Spliced(Bytes base, size_t at, size_t remove, const Bytes& insert)
{
    base.erase(base.begin() + at, base.begin() + at + remove);
    base.insert(base.begin() + at, insert.begin(), insert.end());
    return base;
}

// A game archive of sorts: assets of mixed kinds behind an index.
Bytes Assets(uint64_t seed, size_t count)
{
    Bytes out;
    for (size_t i = 0; i < count; i++) {
        Bytes asset = RandomBytes(2000 + (i * 7919) % 30000, seed + i, i % 3 ? 256 : 16);
        out.insert(out.end(), asset.begin(), asset.end());
    }
    return out;
}

// Lines of 10 words of 5 letters from a vocabulary of 12, each line 60
// bytes: almost any 8 bytes recur all over the text, in step with the
// lines, so that only where an edit leaves the old text tells the writer
// where to read on.
std::vector<Bytes> WordLines(size_t count, uint64_t seed)
{
    static const char* const words[] = { "stage", "enemy", "sword", "magic", "skill", "quest",
                                         "armor", "level", "chest", "spell", "coins", "heart" };
    const Bytes picks = RandomBytes(count * 10, seed, 12);
    std::vector<Bytes> lines(count);
    for (size_t i = 0; i < count; i++) {
        for (size_t w = 0; w < 10; w++) {
            const char* word = words[picks[i * 10 + w]];
            lines[i].insert(lines[i].end(), word, word + 5);
            lines[i].push_back(w < 9 ? ' ' : '\n');
        }
    }
    return lines;
}

Bytes Joined(const std::vector<Bytes>& lines)
{
    Bytes out;
    for (const Bytes& line : lines)
        out.insert(out.end(), line.begin(), line.end());
    return out;
}

struct Pair {
    const char* label;
    Bytes oldBytes, newBytes;
    size_t most;             // the delta's size at most
};

TEST(DeltaTest, WriterAndApplierAgreeOnEveryKindOfChange)
{
    const Bytes game = Assets(1, 120);           // about 1.9 MB: two blocks and more
    Bytes edited = game;
    for (size_t at = 1000; at + 100 < edited.size(); at += 200000)
        for (size_t k = 0; k < 40; k++)
            edited[at + k] ^= 0x5a;
    const Bytes inserted = Spliced(game, 700000, 0, RandomBytes(8192, 77));
    const Bytes removed = Spliced(game, 300000, 50000, Bytes());
    Bytes moved = Spliced(game, 0, 400000, Bytes());
    moved.insert(moved.end(), game.begin(), game.begin() + 400000);
    // 300 KB of repetitive text; 40 lines given a 7-byte prefix, or 40
    // lines removed and 40 new ones added.
    const std::vector<Bytes> lines = WordLines(5000, 11), added = WordLines(40, 12);
    std::vector<Bytes> prefixed = lines, reworded;
    for (size_t i = 37; i < lines.size(); i += 125)
        prefixed[i].insert(prefixed[i].begin(), { '#', 'n', 'o', 't', 'e', ':', ' ' });
    for (size_t i = 0; i < lines.size(); i++) {
        if (i % 125 == 90)
            reworded.push_back(added[i / 125]);
        if (i % 125 != 20)
            reworded.push_back(lines[i]);
    }
    const Bytes text = Joined(lines);
    // Models kept from one delta to the next, holding any bytes at first,
    // make the same deltas.
    std::unique_ptr<SectionModel[]> kept(new SectionModel[2]);
    memset(kept.get(), 0xa5, 2 * sizeof(SectionModel));
    const Pair pairs[] = {
        { "scattered edits", game, edited, 2000 },
        { "an inserted asset", game, inserted, 8192 + 600 },
        { "a removed stretch", game, removed, 300 },
        { "a block moved to the end", game, moved, 300 },
        { "the same file", game, game, DeltaHeaderMost + 2 },   // two blocks copied whole
        { "an empty old file", Bytes(), RandomBytes(5000, 3, 4), 5000 },
        { "an empty new file", game, Bytes(), DeltaHeaderMost },
        { "both empty", Bytes(), Bytes(), DeltaHeaderMost },
        { "a file shorter than a key", Bytes(3, 'a'), Bytes(5, 'a'), DeltaHeaderMost + 16 },
        { "unrelated contents", RandomBytes(300000, 5), RandomBytes(300000, 6), 300000 + 200 },
        // A writer that loses its place in repetitive text at the first
        // edit makes some 35 KB of these 300 KB; these take a few hundred bytes.
        { "repetitive text, lines given a prefix", text, Joined(prefixed), text.size() / 100 },
        { "repetitive text, lines removed and added", text, Joined(reworded), text.size() / 100 },
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.label);
        Bytes delta = MakeOrFail(p.oldBytes, p.newBytes);
        EXPECT_LE(delta.size(), p.most);
        EXPECT_TRUE(MakeOrFail(p.oldBytes, p.newBytes, UINT64_MAX, kept.get()) == delta);
        auto buffers = Buffers();
        EXPECT_EQ(DeltaSound, CheckDelta(delta.data(), delta.size(), buffers.get()));
        Sink sink = { Bytes(), 0, -1 };
        ASSERT_EQ(DeltaSound, Apply(delta, p.oldBytes, &sink));
        EXPECT_TRUE(sink.bytes == p.newBytes);
        DeltaHeader header;
        ASSERT_EQ(1, ReadDeltaHeader(delta.data(), delta.size(), &header));
        EXPECT_EQ(p.oldBytes.size(), header.OldSize);
        EXPECT_EQ(p.newBytes.size(), header.NewSize);
    }
}

TEST(DeltaTest, SectionModelGivesTheSameBytesInEveryBuild)
{
    ExpectSectionModelGolden();
}

TEST(DeltaTest, WriterGivesUpBeyondTheLimit)
{
    const Bytes a = RandomBytes(200000, 8), b = RandomBytes(200000, 9);
    DeltaInput in = {};
    in.Old = a.data();
    in.OldSize = a.size();
    in.New = b.data();
    in.NewSize = b.size();
    Bytes delta;
    EXPECT_FALSE(MakeDelta(in, 100000, CompressFast, &delta));
    EXPECT_TRUE(MakeDelta(in, 300000, CompressFast, &delta));
}

TEST(DeltaTest, EntryNamesCarryTheOldVersion)
{
    const char* file = 0;
    EXPECT_EQ(0, DeltaEntryVersion("?0?data.pak", &file));
    EXPECT_STREQ("data.pak", file);
    EXPECT_EQ(9, DeltaEntryVersion("?9?a", &file));
    for (const char* name : { "data.pak", "?a?data.pak", "?0data.pak", "?0?", "", "?" })
        EXPECT_EQ(-1, DeltaEntryVersion(name, &file)) << name;
}

// ---- Hostile deltas ---------------------------------------------------------------

void PutNumber(Bytes& to, uint64_t v)
{
    while (v >= 0x80) {
        to.push_back((unsigned char)(v | 0x80));
        v >>= 7;
    }
    to.push_back((unsigned char)v);
}

Bytes Op(unsigned kind, uint64_t n)
{
    Bytes b;
    PutNumber(b, (n << 2) | kind);
    return b;
}

Bytes Seek(int64_t move)
{
    return Op(DeltaSeek, ((uint64_t)move << 1) ^ (uint64_t)(move >> 63));
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Header(uint64_t oldSize, uint64_t newSize)
{
    Bytes d(DeltaHeaderMost);
    DeltaHeader h = {};
    h.OldSize = oldSize;
    h.NewSize = newSize;
    d.resize(WriteDeltaHeader(d.data(), &h));
    return d;
}

// A header of version 4 whose code transform's record is said to take
// recordSize bytes, and the record's bytes as given.
Bytes TransformHeader(uint64_t oldSize, uint64_t newSize, uint64_t recordSize, const Bytes& record)
{
    Bytes d = Header(oldSize, newSize);
    d[0] = DeltaVersionTransformed;
    PutNumber(d, recordSize);
    return Cat({ d, record });
}

// A block header: the flags byte, then the numbers as given.
Bytes BlockHeader(unsigned flags, std::initializer_list<uint64_t> numbers)
{
    Bytes b(1, (unsigned char)flags);
    for (uint64_t n : numbers)
        PutNumber(b, n);
    return b;
}

// A delta of one plain block: the header for an old file of oldSize bytes
// and a new one of newLength, then the block with its sections.
Bytes OneBlock(uint64_t oldSize, uint32_t newLength, const Bytes& control, const Bytes& diff, const Bytes& literal)
{
    return Cat({ Header(oldSize, newLength), BlockHeader(0, { control.size(), diff.size(), literal.size() }), control,
                 diff, literal });
}

// The sections coded by a fresh section model.
Bytes Coded(std::initializer_list<Bytes> sections)
{
    std::unique_ptr<SectionModel> m(new SectionModel);
    ResetSectionModel(m.get());
    const unsigned char* starts[SectionKinds];
    uint32_t sizes[SectionKinds];
    int i = 0;
    for (const Bytes& s : sections) {
        starts[i] = s.data();
        sizes[i++] = (uint32_t)s.size();
    }
    Bytes out;
    EncodeSections(m.get(), starts, sizes, &out);
    return out;
}

// A delta of one modelled block whose header claims the given sizes.
Bytes Modelled(uint64_t oldSize, uint32_t newLength, std::initializer_list<uint64_t> expanded, uint64_t stored,
               const Bytes& coded)
{
    Bytes block(1, DeltaBlockModelled);
    for (uint64_t n : expanded)
        PutNumber(block, n);
    PutNumber(block, stored);
    return Cat({ Header(oldSize, newLength), block, coded });
}

TEST(DeltaTest, HostileDeltasAreRefusedWithTheirFault)
{
    const Bytes old = RandomBytes(100, 4);
    const Bytes lit = { 'x', 'y', 'z', 'w' };
    // copy 10, diff 4 (old 10..13 plus 1 each), literal 4, seek back 14, copy 2: 20 bytes.
    const Bytes control = Cat({ Op(DeltaCopy, 10), Op(DeltaDiff, 4), Op(DeltaLiteral, 4), Seek(-14), Op(DeltaCopy, 2) });
    const Bytes sound = OneBlock(100, 20, control, Bytes(4, 1), lit);
    const Bytes copyAll = Cat({ Header(100, 20), Bytes(1, DeltaBlockCopy) });   // the block copied whole
    const std::initializer_list<uint64_t> sizes = { control.size(), 4, 4 };
    const Bytes coded = Coded({ control, Bytes(4, 1), lit });
    const Bytes modelled = Modelled(100, 20, sizes, coded.size(), coded);   // the same block, modelled
    Bytes expected(old.begin(), old.begin() + 10);
    for (int i = 10; i < 14; i++)
        expected.push_back((unsigned char)(old[i] + 1));
    expected.insert(expected.end(), lit.begin(), lit.end());
    expected.insert(expected.end(), old.begin(), old.begin() + 2);
    {
        Sink sink = { Bytes(), 0, -1 };
        ASSERT_EQ(DeltaSound, Apply(sound, old, &sink));
        ASSERT_TRUE(sink.bytes == expected);
        Sink copied = { Bytes(), 0, -1 };
        ASSERT_EQ(DeltaSound, Apply(copyAll, old, &copied));
        ASSERT_TRUE(copied.bytes == Bytes(old.begin(), old.begin() + 20));
        Sink decoded = { Bytes(), 0, -1 };
        ASSERT_EQ(DeltaSound, Apply(modelled, old, &decoded));
        ASSERT_TRUE(decoded.bytes == expected);
    }
    const size_t block = Header(100, 20).size();
    Bytes trailing = sound;
    trailing.push_back(0);
    Bytes anotherVersion = sound;
    anotherVersion[0] = DeltaVersion - 1;
    const Bytes sections = Cat({ control, Bytes(4, 1), lit });
    const Bytes longNumber = Cat({ Bytes(10, 0xff), Bytes(1, 0x01) });
    // A first block of zeros (its literal compressed), then a second block's header cut short.
    const Bytes zeros = CompressBlock(Bytes(DeltaBlockSize, 0).data(), DeltaBlockSize, CompressFast);
    const Bytes twoBlocks = Cat({ Header(100, DeltaBlockSize + 20),
                                  BlockHeader(DeltaLiteralCompressed, { Op(DeltaLiteral, DeltaBlockSize).size(), 0,
                                                                        DeltaBlockSize, zeros.size() }),
                                  Op(DeltaLiteral, DeltaBlockSize), zeros, Bytes(1, 0) });
    // A code transform's record: x86, bases 0, one code range over the new
    // file's 20 bytes, no pieces; then the same of kind 3, and with a range
    // of 21 bytes.
    const Bytes transformRecord = { 1, 0, 0, 1, 0, 20, 0, 0, 0 };
    Bytes kind3 = transformRecord, rangeBeyond = transformRecord;
    kind3[0] = 3;
    rangeBeyond[5] = 21;
    {
        Sink sink = { Bytes(), 0, -1 };
        const Bytes transformed = Cat({ TransformHeader(100, 20, transformRecord.size(), transformRecord),
                                        Bytes(1, DeltaBlockCopy) });
        ASSERT_EQ(DeltaSound, Apply(transformed, old, &sink));
        // Without pieces the map is the identity: the bytes come out as copied.
        ASSERT_TRUE(sink.bytes == Bytes(old.begin(), old.begin() + 20));
    }
    struct Case {
        const char* label;
        Bytes delta;
        int fault;
        size_t reached = 0;  // new bytes that reach the sink before the fault: the blocks before it
    } cases[] = {
        { "another version", anotherVersion, DeltaBadHeader },
        { "header cut short", Bytes(sound.begin(), sound.begin() + 60), DeltaBadHeader },
        { "old size of 71 bits", Cat({ Bytes(sound.begin(), sound.begin() + 1), longNumber, Bytes(80, 0) }),
          DeltaBadHeader },
        { "new size more blocks than bytes", Cat({ Header(100, 3ull * DeltaBlockSize), Bytes(2, DeltaBlockCopy) }),
          DeltaBadHeader },
        { "code transform's record of no bytes", Cat({ TransformHeader(100, 20, 0, {}), Bytes(1, DeltaBlockCopy) }),
          DeltaBadHeader },
        { "code transform's record beyond the delta", TransformHeader(100, 20, 40, transformRecord), DeltaBadHeader },
        { "code transform's record larger than the most",
          Cat({ TransformHeader(100, 20, CodeTransformRecordMost + 1, Bytes(CodeTransformRecordMost + 1, 0)),
                Bytes(1, DeltaBlockCopy) }),
          DeltaBadHeader },
        { "code transform of kind 3",
          Cat({ TransformHeader(100, 20, transformRecord.size(), kind3), Bytes(1, DeltaBlockCopy) }), DeltaBadHeader },
        { "code range beyond the new file",
          Cat({ TransformHeader(100, 20, rangeBeyond.size(), rangeBeyond), Bytes(1, DeltaBlockCopy) }),
          DeltaBadHeader },
        { "block header cut short", Bytes(sound.begin(), sound.begin() + block + 2), DeltaBadBlock },
        { "unknown flag", Cat({ Header(100, 20), BlockHeader(32, { control.size(), 4, 4 }), sections }), DeltaBadBlock },
        { "whole copy with other flags", Cat({ Header(100, 20), Bytes(1, DeltaBlockCopy | 1) }), DeltaBadBlock },
        { "modelled with other flags", Cat({ Header(100, 20), BlockHeader(DeltaBlockModelled | 1, { control.size(),
                                                                                                    control.size(), 4, 4,
                                                                                                    coded.size() }),
                                             coded }),
          DeltaBadBlock },
        { "modelled stream beyond the delta", Modelled(100, 20, sizes, coded.size() + 1, coded), DeltaBadBlock },
        { "modelled sections beyond the most",
          Modelled(100, DeltaBlockSize, { 4, 0, DeltaModelledMost - 3 }, 1, Bytes(1, 0)), DeltaBadBlock },
        { "modelled stream a byte long", Modelled(100, 20, sizes, coded.size() + 1, Cat({ coded, Bytes(1, 0xff) })),
          DeltaBadSection },
        { "modelled sections of the most from one byte",
          Modelled(100, DeltaBlockSize, { 4, 0, DeltaModelledMost - 4 }, 1, Bytes(1, 0)), DeltaBadSection },
        { "section size of 33 bits", Cat({ Header(100, 20), BlockHeader(0, { 1ull << 32, 4, 4 }), sections }),
          DeltaBadBlock },
        { "section beyond the delta", Cat({ Header(100, 20), BlockHeader(0, { control.size(), 4, 5000 }), sections }),
          DeltaBadBlock },
        { "a second block's header cut short", twoBlocks, DeltaBadBlock, DeltaBlockSize },
        { "whole copy past the old end", Cat({ Header(100, 200), Bytes(1, DeltaBlockCopy) }), DeltaOutsideOld },
        { "control longer than the most", Cat({ Header(100, 20), BlockHeader(0, { DeltaControlMost + 1, 4, 4 }), sections }),
          DeltaBadBlock },
        { "diff longer than the block", OneBlock(100, 20, control, Bytes(21, 1), lit), DeltaBadBlock },
        { "bytes behind the last block", trailing, DeltaBadBlock },
        { "plain section marked compressed",
          Cat({ Header(100, 20), BlockHeader(DeltaControlCompressed, { control.size(), control.size(), 4, 4 }), sections }),
          DeltaBadSection },
        { "operations make less than the block", OneBlock(100, 21, control, Bytes(4, 1), lit), DeltaBadOperation },
        { "an operation beyond the block", OneBlock(100, 5, Op(DeltaCopy, 6), Bytes(), Bytes()), DeltaBadOperation },
        { "an empty operation", OneBlock(100, 5, Cat({ Op(DeltaCopy, 0), Op(DeltaCopy, 5) }), Bytes(), Bytes()),
          DeltaBadOperation },
        { "literal beyond its section", OneBlock(100, 5, Op(DeltaLiteral, 5), Bytes(), lit), DeltaBadOperation },
        { "literal left unused", OneBlock(100, 4, Op(DeltaCopy, 4), Bytes(), lit), DeltaBadOperation },
        { "number of 71 bits", OneBlock(100, 5, Cat({ longNumber, Op(DeltaCopy, 5) }), Bytes(), Bytes()),
          DeltaBadOperation },
        { "number cut short", OneBlock(100, 5, Cat({ Op(DeltaCopy, 5), Bytes(1, 0x80) }), Bytes(), Bytes()),
          DeltaBadOperation },
        { "copy past the old end", OneBlock(100, 20, Cat({ Seek(90), Op(DeltaCopy, 20) }), Bytes(), Bytes()),
          DeltaOutsideOld },
        { "seek before the start", OneBlock(100, 5, Cat({ Seek(-1), Op(DeltaCopy, 5) }), Bytes(), Bytes()),
          DeltaOutsideOld },
        { "seek past the end", OneBlock(100, 5, Cat({ Seek(101), Op(DeltaLiteral, 5) }), Bytes(), lit),
          DeltaOutsideOld },
        { "seek wrapping round", OneBlock(100, 5, Cat({ Seek(INT64_MIN), Op(DeltaCopy, 5) }), Bytes(), Bytes()),
          DeltaOutsideOld },
        { "diff past the old end", OneBlock(100, 5, Cat({ Seek(97), Op(DeltaDiff, 5) }), Bytes(5, 0), Bytes()),
          DeltaOutsideOld },
    };
    auto buffers = Buffers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.fault, CheckDelta(c.delta.data(), c.delta.size(), buffers.get()));
        Sink sink = { Bytes(), 0, -1 };
        EXPECT_EQ(c.fault, Apply(c.delta, old, &sink));
        EXPECT_EQ(c.reached, sink.bytes.size());
        EXPECT_STRNE("unknown fault", DeltaFaultText(c.fault));
    }
}

TEST(DeltaTest, OldFileTroublesAndAStoppedSinkAreFaults)
{
    const Bytes old = Assets(2, 90);
    Bytes changed = old;
    changed[1500000] ^= 1;
    const Bytes delta = MakeOrFail(old, changed);
    Sink sink = { Bytes(), 0, -1 };
    EXPECT_EQ(DeltaOldUnreadable, Apply(delta, old, &sink, true));
    EXPECT_TRUE(sink.bytes.empty());
    Bytes shorter(old.begin(), old.end() - 1);
    EXPECT_EQ(DeltaOldSizeDiffers, Apply(delta, shorter, &sink));
    Sink stopping = { Bytes(), 0, 1 };
    EXPECT_EQ(DeltaStopped, Apply(delta, old, &stopping));
    EXPECT_EQ((size_t)DeltaBlockSize, stopping.bytes.size());   // the first block went out, the second was refused
}

// Sections coded by a fresh model and decoded by another from storedSize
// bytes of the coded ones (at most those there are; the rest read as
// missing). The decoder's result; *decoded holds the sections as it left
// them, each first filled with 0xa5.
int DecodedFrom(const Bytes& coded, size_t storedSize, const uint32_t sizes[SectionKinds], Bytes decoded[SectionKinds])
{
    std::unique_ptr<SectionModel> m(new SectionModel);
    ResetSectionModel(m.get());
    unsigned char* outs[SectionKinds];
    for (unsigned k = 0; k < SectionKinds; k++) {
        decoded[k].assign(sizes[k], 0xa5);
        outs[k] = decoded[k].data();
    }
    Bytes stored(coded.begin(), coded.begin() + std::min(storedSize, coded.size()));
    return DecodeSections(m.get(), stored.data(), (uint32_t)storedSize, outs, sizes);
}

// Every stream the encoder makes decodes, however few bytes its sections
// took (a long run of one byte takes the fewest: the decoder's window then
// runs furthest ahead of its shifts), and the stream with a byte 0xff more
// is refused. (A stream cut short may decode to something: the new file's
// digest catches that.)
TEST(DeltaTest, SectionStreamsDecodeFromExactlyTheirBytes)
{
    const Bytes control = Cat({ Op(DeltaCopy, 10), Op(DeltaDiff, 4), Op(DeltaLiteral, 4) });
    struct Case {
        const char* label;
        Bytes sections[SectionKinds];
    } cases[] = {
        { "no bytes", { Bytes(), Bytes(), Bytes() } },
        { "one byte", { Bytes(1, 0x42), Bytes(), Bytes() } },
        { "the most of zeros", { Bytes(4, 0), Bytes(), Bytes(DeltaModelledMost - 4, 0) } },
        { "the most of ones", { Bytes(), Bytes(DeltaModelledMost, 0xff), Bytes() } },
        { "a short block", { control, Bytes(4, 1), Bytes(4, 'x') } },
        { "random bytes", { RandomBytes(3000, 21, 16), RandomBytes(5000, 22), RandomBytes(7000, 23) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const unsigned char* starts[SectionKinds];
        uint32_t sizes[SectionKinds];
        for (unsigned k = 0; k < SectionKinds; k++) {
            starts[k] = c.sections[k].data();
            sizes[k] = (uint32_t)c.sections[k].size();
        }
        std::unique_ptr<SectionModel> m(new SectionModel);
        ResetSectionModel(m.get());
        Bytes coded;
        EncodeSections(m.get(), starts, sizes, &coded);
        Bytes decoded[SectionKinds];
        ASSERT_EQ(1, DecodedFrom(coded, coded.size(), sizes, decoded));
        for (unsigned k = 0; k < SectionKinds; k++)
            EXPECT_TRUE(decoded[k] == c.sections[k]) << k;
        Bytes longer = Cat({ coded, Bytes(1, 0xff) });
        EXPECT_EQ(0, DecodedFrom(longer, longer.size(), sizes, decoded));
    }
}

// A stream that claims far more than its bytes hold is refused where they
// run out: the decoder writes nothing past that point (here, nothing in
// the last half of the literal section).
TEST(DeltaTest, DecodingStopsWhereTheStoredBytesRunOut)
{
    const uint32_t sizes[SectionKinds] = { 4, 0, DeltaModelledMost - 4 };
    for (unsigned char byte : { 0x00, 0x80, 0xff }) {
        SCOPED_TRACE(byte);
        Bytes decoded[SectionKinds];
        EXPECT_EQ(0, DecodedFrom(Bytes(1, byte), 1, sizes, decoded));
        const Bytes& literal = decoded[2];
        EXPECT_TRUE(Bytes(literal.begin() + literal.size() / 2, literal.end()) == Bytes(literal.size() - literal.size() / 2, 0xa5));
    }
    Bytes decoded[SectionKinds];
    EXPECT_EQ(0, DecodedFrom(Bytes(), 0, sizes, decoded));
}

// The flags byte of each block of a sound delta, in order.
std::vector<unsigned> BlockFlags(const Bytes& delta)
{
    DeltaHeader header;
    EXPECT_EQ(1, ReadDeltaHeader(delta.data(), delta.size(), &header));
    std::vector<unsigned> flags;
    size_t at = header.Length;
    while (at < delta.size()) {
        unsigned f = delta[at++];
        flags.push_back(f);
        if (f & DeltaBlockCopy)
            continue;
        uint64_t numbers[7], stored = 0;
        int count = (f & DeltaBlockModelled) ? 4 : 3 + ((f & 1) + ((f >> 1) & 1) + ((f >> 2) & 1));
        for (int i = 0; i < count; i++)
            at += ReadDeltaNumber(delta.data() + at, delta.data() + delta.size(), &numbers[i]);
        if (f & DeltaBlockModelled) {
            stored = numbers[3];
        } else {
            int k = 0;
            for (int section = 0; section < 3; section++) {
                uint64_t expanded = numbers[k++];
                stored += (f >> section) & 1 ? numbers[k++] : expanded;
            }
        }
        at += stored;
    }
    return flags;
}

// The same words inserted in the first and the last block, with a block of
// new bytes between them: the middle block keeps the codec's form, the
// other two are modelled, and the last one is decoded by the model as the
// first one left it (which knows the words by then).
TEST(DeltaTest, ModelCarriesOverPastABlockInTheCodecsForm)
{
    Bytes old = Assets(7, 220);
    old.resize(3 * DeltaBlockSize);
    const char* text = "the hero's sword, forged again in the fires of the northern mountains";
    const Bytes words(text, text + strlen(text));
    const Bytes now = Cat({ Bytes(old.begin(), old.begin() + 1000), words, Bytes(old.begin() + 1000, old.begin() + DeltaBlockSize),
                RandomBytes(DeltaBlockSize, 1000), Bytes(old.begin() + 2 * DeltaBlockSize, old.begin() + 2 * DeltaBlockSize + 5000),
                words, Bytes(old.begin() + 2 * DeltaBlockSize + 5000, old.end()) });
    const Bytes delta = MakeOrFail(old, now);
    const std::vector<unsigned> flags = BlockFlags(delta);
    ASSERT_EQ(4u, flags.size());   // the insertions make the new file a little longer than three blocks
    EXPECT_EQ((unsigned)DeltaBlockModelled, flags[0]);
    EXPECT_EQ(0u, flags[1] & (DeltaBlockModelled | DeltaBlockCopy));
    EXPECT_EQ((unsigned)DeltaBlockModelled, flags[2]);
    Sink sink = { Bytes(), 0, -1 };
    ASSERT_EQ(DeltaSound, Apply(delta, old, &sink));
    EXPECT_TRUE(sink.bytes == now);
}

} // namespace
