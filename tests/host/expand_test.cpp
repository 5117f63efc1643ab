// The decompressor: worked examples byte for byte, every token class and
// bound, and hostile streams refused.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "archive/codec/expand.h"
#include "test_data.h"
#include "token_stream.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const size_t GuardSize = 64;
const unsigned char GuardByte = 0xE7;

struct Expansion {
    int result;
    Bytes output;          // the outSize bytes between the guards
    bool guardsIntact;
    uint32_t consumed;
    bool piecesKept;         // two windows: each piece unchanged until the next call returned
};

// The stream's bytes placed right before a page that cannot be read, so
// that reading one byte past the stream's end ends the test program.
class StreamBeforeAGap {
public:
    explicit StreamBeforeAGap(const Bytes& stream)
    {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        pages_ = (stream.size() + page - 1) / page * page + page;
        base_ = (unsigned char*)mmap(0, pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(MAP_FAILED, (void*)base_);
        EXPECT_EQ(0, mprotect(base_ + pages_ - page, page, PROT_NONE));
        data_ = base_ + pages_ - page - stream.size();
        if (!stream.empty())
            memcpy(data_, stream.data(), stream.size());
    }
    ~StreamBeforeAGap() { munmap(base_, pages_); }
    const unsigned char* data() const { return data_; }

private:
    unsigned char* base_;
    unsigned char* data_;
    size_t pages_;
};

// How ExpandStream is fed and where it puts its output.
struct Streaming {
    uint32_t windowSize;     // the window, between guards
    uint32_t piece;          // 0: the stream in memory; else the most a source hands over at once
    uint32_t inputSize;      // the source's buffer
    size_t stopAfter;        // the sink says stop once it has had this many bytes (SIZE_MAX: never)
    bool twoWindows = false; // a second window of the same size, the two in turn
};

struct StreamedExpansion {
    int result;
    Bytes output;            // all that the sink had
    size_t largestPiece;
    bool guardsIntact;
    uint32_t consumed;
    bool piecesKept;         // two windows: each piece unchanged until the next call returned
};

struct SourceState {
    const unsigned char* stream;
    size_t length;
    size_t at;
    uint32_t piece;
};

uint32_t TakeFromSource(void* context, unsigned char* to, uint32_t room)
{
    SourceState* s = static_cast<SourceState*>(context);
    size_t n = s->length - s->at;
    if (n > room)
        n = room;
    if (n > s->piece)
        n = s->piece;
    memcpy(to, s->stream + s->at, n);
    s->at += n;
    return (uint32_t)n;
}

struct SinkState {
    Bytes* output;
    size_t largestPiece;
    size_t stopAfter;
    // With two windows, a piece must stay as it was until the sink has been
    // called for the next one and has returned: the last piece, where it
    // lies, checked at the next call and after the end.
    bool twoWindows;
    const unsigned char* lastPiece;
    uint32_t lastLength;
    bool piecesKept;
};

// The last piece is still where the sink had it.
void CheckLastPiece(SinkState* s)
{
    if (s->twoWindows && s->lastPiece && !std::equal(s->lastPiece, s->lastPiece + s->lastLength, s->output->end() - s->lastLength))
        s->piecesKept = false;
}

int GiveToSink(void* context, const unsigned char* bytes, uint32_t length)
{
    SinkState* s = static_cast<SinkState*>(context);
    EXPECT_GT(length, 0u);
    CheckLastPiece(s);
    s->lastPiece = bytes;
    s->lastLength = length;
    s->output->insert(s->output->end(), bytes, bytes + length);
    if (length > s->largestPiece)
        s->largestPiece = length;
    return s->output->size() < s->stopAfter;
}

StreamedExpansion ExpandStreamed(const Bytes& stream, size_t outSize, const Streaming& how)
{
    StreamBeforeAGap input(stream);
    Bytes window(how.windowSize + 2 * GuardSize, GuardByte);
    Bytes window2(how.twoWindows ? how.windowSize + 2 * GuardSize : 0, GuardByte);
    Bytes inputBuffer(how.inputSize + 2 * GuardSize, GuardByte);
    SourceState source = { input.data(), stream.size(), 0, how.piece };
    StreamedExpansion e;
    SinkState sink = { &e.output, 0, how.stopAfter, how.twoWindows, 0, 0, true };
    ExpandInput in = {};
    if (how.piece) {
        in.Source = TakeFromSource;
        in.SourceContext = &source;
        in.Buffer = inputBuffer.data() + GuardSize;
        in.BufferSize = how.inputSize;
    } else {
        in.Stream = input.data();
        in.Length = (uint32_t)stream.size();
    }
    ExpandOutput out = { window.data() + GuardSize, how.windowSize, GiveToSink, &sink,
                         how.twoWindows ? window2.data() + GuardSize : 0 };
    e.consumed = 0xDEADBEEF;
    e.result = ExpandStream(&in, (uint32_t)outSize, &out, &e.consumed);
    CheckLastPiece(&sink);
    e.piecesKept = sink.piecesKept;
    e.largestPiece = sink.largestPiece;
    e.guardsIntact = true;
    for (const Bytes* b : { &window, &window2, &inputBuffer })
        for (size_t i = 0; i < GuardSize && !b->empty(); i++)
            if ((*b)[i] != GuardByte || (*b)[b->size() - 1 - i] != GuardByte)
                e.guardsIntact = false;
    return e;
}

// The windows every expansion also goes through: the smallest window with
// the stream in memory, and a window a little larger fed by a source in
// pieces of a few bytes.
const Streaming WindowedWays[] = {
    { ExpandWindowMinimum, 0, 0, SIZE_MAX },
    { ExpandWindowMinimum + 999, 7, ExpandInputMinimum, SIZE_MAX },
    { ExpandWindowMinimum, 0, 0, SIZE_MAX, true },
};

// Expands into a buffer of exactly outSize bytes with guard bytes on both
// sides; the stream ends right before unreadable memory. The same stream
// through ExpandStream's windows must give the same verdict and bytes.
Expansion Expand(const Bytes& stream, size_t outSize)
{
    Bytes buffer(outSize + 2 * GuardSize, GuardByte);
    Expansion e;
    {
        StreamBeforeAGap input(stream);
        e.consumed = 0xDEADBEEF;
        e.result = ExpandBlock(buffer.data() + GuardSize, (uint32_t)outSize, input.data(), (uint32_t)stream.size(),
                               &e.consumed);
    }
    e.output.assign(buffer.begin() + GuardSize, buffer.begin() + GuardSize + outSize);
    e.guardsIntact = true;
    for (size_t i = 0; i < GuardSize; i++)
        if (buffer[i] != GuardByte || buffer[GuardSize + outSize + i] != GuardByte)
            e.guardsIntact = false;
    for (const Streaming& how : WindowedWays) {
        StreamedExpansion w = ExpandStreamed(stream, outSize, how);
        e.guardsIntact = e.guardsIntact && w.guardsIntact;
        EXPECT_TRUE(w.piecesKept) << "window " << how.windowSize;
        EXPECT_EQ(e.result ? ExpandDone : ExpandInvalid, w.result) << "window " << how.windowSize;
        if (e.result && w.result == ExpandDone) {
            EXPECT_EQ(e.output, w.output) << "window " << how.windowSize;
            EXPECT_EQ(e.consumed, w.consumed) << "window " << how.windowSize;
        }
    }
    return e;
}

// The plain forward copy that every match must equal.
void ReferenceCopy(Bytes& out, unsigned distance, unsigned length)
{
    for (unsigned i = 0; i < length; i++)
        out.push_back(out[out.size() - distance]);
}

void ExpectExpandsTo(const Bytes& stream, const Bytes& expected, const char* what)
{
    Expansion e = Expand(stream, expected.size());
    ASSERT_EQ(1, e.result) << what;
    EXPECT_EQ(expected, e.output) << what;
    EXPECT_EQ(stream.size(), e.consumed) << what;
    EXPECT_TRUE(e.guardsIntact) << what;
}

void ExpectRejected(const Bytes& stream, size_t outSize, const char* what)
{
    Expansion e = Expand(stream, outSize);
    EXPECT_EQ(0, e.result) << what;
    EXPECT_TRUE(e.guardsIntact) << what;
}

// A writer that keeps the expected output beside the stream.
struct Script {
    TokenWriter writer;
    Bytes output;

    Script& Literals(const Bytes& bytes)
    {
        for (unsigned char b : bytes) {
            writer.Literal(b);
            output.push_back(b);
        }
        return *this;
    }
    Script& Copy(unsigned length, unsigned distance)
    {
        if (length == 2)
            writer.Short(distance);
        else
            writer.Long(length, distance);
        ReferenceCopy(output, distance, length);
        return *this;
    }
    Bytes Stream()
    {
        TokenWriter ended = writer;
        return ended.End().Stream();
    }
};

TEST(ExpandBlock, WorkedExamplesByteForByte)
{
    struct Example {
        Bytes stream;
        Bytes output;
    };
    Bytes thirtyTwo;
    Bytes third = { 0xFF, 0xFF, 0xFF, 0xFF };
    for (int i = 0; i < 32; i++) {
        thirtyTwo.push_back((unsigned char)(0x40 + i));
        third.push_back((unsigned char)(0x40 + i));
    }
    third.insert(third.end(), { 0x00, 0x00, 0x00, 0x7C, 0xFF });
    const Example examples[] = {
        { { 0x00, 0x00, 0x00, 0x7C, 0xFF }, {} },
        { { 0x7C, 0x22, 0x2A, 0xE4, 0x61, 0x62, 0x63, 0x01, 0x00, 0x00, 0xFF },
          { 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x62, 0x62, 0x62, 0x62, 0x62,
            0x62, 0x62 } },
        { third, thirtyTwo },
    };
    for (const Example& x : examples) {
        ASSERT_NO_FATAL_FAILURE(ExpectExpandsTo(x.stream, x.output, "example"));
    }
    ASSERT_EQ(41u, third.size());

    // The test's own writer lays the tokens of the examples out the same way.
    Script second;
    second.Literals({ 0x61, 0x62, 0x63 }).Copy(8, 3).Copy(2, 1).Copy(5, 1);
    EXPECT_EQ(examples[1].stream, second.Stream());
    Script literals;
    literals.Literals(thirtyTwo);
    EXPECT_EQ(third, literals.Stream());
}

TEST(ExpandBlock, SmallTokenCases)
{
    struct Case {
        const char* what;
        Script script;
    };
    Case cases[] = {
        { "literal then the longest match at distance 1", Script() },
        { "short match 0 0 repeats the last byte twice", Script() },
        { "short matches at the edges of their two codes", Script() },
        { "long match straddling a control word", Script() },
    };
    cases[0].script.Literals({ 0x5A }).Copy(282, 1);
    cases[1].script.Literals({ 1, 2, 3 }).Copy(2, 1);
    cases[2].script.Literals(RandomBytes(300, 1)).Copy(2, 256).Copy(2, 257).Copy(2, 1);
    cases[3].script.Literals(RandomBytes(29, 2)).Copy(30, 17).Literals({ 9 }).Copy(282, 60);
    for (Case& c : cases)
        ASSERT_NO_FATAL_FAILURE(ExpectExpandsTo(c.script.Stream(), c.script.output, c.what));
    EXPECT_EQ(Bytes(283, 0x5A), cases[0].script.output);
    EXPECT_EQ(Bytes({ 1, 2, 3, 3, 3 }), cases[1].script.output);
}

// Every length from 3 to 282 at distances of each offset class.
TEST(ExpandBlock, EveryLongMatchLength)
{
    for (unsigned distance : { 1u, 2u, 3u, 4u, 5u, 77u, 600u, 1500u, 3000u, 8192u }) {
        Bytes prefix = RandomBytes(distance, distance);
        for (unsigned length = 3; length <= 282; length++) {
            Script s;
            s.Literals(prefix).Copy(length, distance).Literals({ 0xAB });
            Expansion e = Expand(s.Stream(), s.output.size());
            ASSERT_EQ(1, e.result) << "length " << length << " distance " << distance;
            ASSERT_EQ(s.output, e.output) << "length " << length << " distance " << distance;
        }
    }
}

// Both sides of every boundary of the offset and length codes.
TEST(ExpandBlock, EveryOffsetAndLengthClassBoundary)
{
    const unsigned distances[] = { 1, 2, 511, 512, 513, 514, 1023, 1024, 1025, 1026, 2047, 2048, 2049, 2050,
                                   4095, 4096, 4097, 4098, 8191, 8192 };
    const unsigned lengths[] = { 3, 4, 5, 6, 7, 10, 11, 26, 27, 282 };
    Bytes prefix = RandomBytes(8192, 99);
    for (unsigned distance : distances) {
        for (unsigned length : lengths) {
            Script s;
            s.Literals(prefix).Copy(length, distance).Copy(length, distance);
            Expansion e = Expand(s.Stream(), s.output.size());
            ASSERT_EQ(1, e.result) << "length " << length << " distance " << distance;
            ASSERT_EQ(s.output, e.output) << "length " << length << " distance " << distance;
            ASSERT_TRUE(e.guardsIntact);
        }
    }
}

// Every shape of match code starting at every bit of a control word, with
// output and stream ahead so that the fast loop decodes it: codes that end
// inside the word, that reach into the next word after the offset byte or
// already in the head (the next word then comes before the byte), and length
// codes beyond the first 12 code bits.
TEST(ExpandBlock, EveryMatchCodeAtEveryBitOfAControlWord)
{
    const unsigned distances[] = { 1, 200, 256, 257, 2303, 300, 600, 1500, 3000, 8192 };
    const unsigned lengths[] = { 2, 3, 4, 5, 7, 11, 26, 27, 282 };
    const Bytes prefix = RandomBytes(8192, 7);    // 8192 literal bits: the next token starts a word
    const Bytes filler = RandomBytes(400, 8);
    for (unsigned distance : distances) {
        for (unsigned length : lengths) {
            if (length == 2 && distance > 2303)
                continue;                               // beyond a short match's reach
            for (unsigned shift = 0; shift < 32; shift++) {
                Script s;
                s.Literals(prefix).Literals(Bytes(filler.begin(), filler.begin() + shift)).Copy(length, distance);
                s.Literals(filler);
                Expansion e = Expand(s.Stream(), s.output.size());
                ASSERT_EQ(1, e.result) << "length " << length << " distance " << distance << " bit " << shift;
                ASSERT_EQ(s.output, e.output) << "length " << length << " distance " << distance << " bit " << shift;
            }
        }
    }
}

// Copies that read what they have just written, including the pattern fills.
TEST(ExpandBlock, OverlappingCopiesEqualTheByteByByteCopy)
{
    for (unsigned distance = 1; distance <= 12; distance++) {
        for (unsigned length = 2; length <= 282; length++) {
            Script s;
            s.Literals(RandomBytes(distance + 3, length)).Copy(length, distance).Copy(length, distance);
            Expansion e = Expand(s.Stream(), s.output.size());
            ASSERT_EQ(1, e.result) << "length " << length << " distance " << distance;
            ASSERT_EQ(s.output, e.output) << "length " << length << " distance " << distance;
            ASSERT_TRUE(e.guardsIntact) << "length " << length << " distance " << distance;
        }
    }
}

// Long chains of random tokens: every kind of token at every bit position of
// the control words, and matches over the output of earlier matches.
TEST(ExpandBlock, RandomTokenSequencesEqualTheReference)
{
    for (uint64_t seed = 1; seed <= 30; seed++) {
        Bytes dice = RandomBytes(4000, seed);
        size_t d = 0;
        auto roll = [&](unsigned n) {
            unsigned v = dice[d % dice.size()] | (dice[(d + 1) % dice.size()] << 8);
            d += 2;
            return v % n;
        };
        Script s;
        s.Literals({ (unsigned char)seed });
        for (int t = 0; t < 600; t++) {
            unsigned kind = roll(4);
            unsigned limit = (unsigned)s.output.size();
            if (kind == 0) {
                s.Literals({ (unsigned char)roll(256) });
            } else if (kind == 1 && limit >= 1) {
                unsigned max = limit < 2303 ? limit : 2303;
                s.Copy(2, 1 + roll(max));
            } else {
                unsigned max = limit < 8192 ? limit : 8192;
                unsigned distance = roll(3) == 0 ? 1 + roll(max < 4 ? max : 4) : 1 + roll(max);
                s.Copy(3 + roll(280), distance);
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectExpandsTo(s.Stream(), s.output, "random tokens"));
    }
}

TEST(ExpandBlock, ShortMatchAtDistance2303AndTheEndMarkerShareACode)
{
    Bytes prefix = RandomBytes(2303, 5);
    TokenWriter body;
    for (unsigned char b : prefix)
        body.Literal(b);

    TokenWriter copy = body;
    copy.Code("011").Byte(255).Code("110").End();
    Bytes expected = prefix;
    ReferenceCopy(expected, 2303, 2);
    ExpectExpandsTo(copy.Stream(), expected, "distance 2303");

    TokenWriter end = body;
    end.Code("011").Byte(255).Code("111");
    ExpectExpandsTo(end.Stream(), prefix, "end marker");
    ExpectRejected(end.Stream(), prefix.size() + 2, "end marker where a copy was expected");
}

TEST(ExpandBlock, LeftoverBitsOfTheLastControlWordAreIgnored)
{
    Bytes second = { 0x7C, 0x22, 0x2A, 0xE4, 0x61, 0x62, 0x63, 0x01, 0x00, 0x00, 0xFF };
    Bytes secondWithOnes = second;
    secondWithOnes[0] = 0x7F;
    Expansion a = Expand(second, 18), b = Expand(secondWithOnes, 18);
    ASSERT_EQ(1, b.result);
    EXPECT_EQ(a.output, b.output);

    for (unsigned n : { 0u, 1u, 5u, 20u, 31u, 32u, 33u, 100u }) {
        Script s;
        s.Literals(RandomBytes(n + 1, n)).Copy(4, 1);
        s.writer.End();
        Expansion zeros = Expand(s.writer.Stream(), s.output.size());
        Expansion ones = Expand(s.writer.StreamWithOnes(), s.output.size());
        ASSERT_EQ(1, zeros.result) << n;
        ASSERT_EQ(1, ones.result) << n;
        EXPECT_EQ(s.output, ones.output) << n;
    }
}

TEST(ExpandBlock, ReportsTheBytesUpToTheEndMarkerWhenMoreFollow)
{
    Bytes stream = { 0x7C, 0x22, 0x2A, 0xE4, 0x61, 0x62, 0x63, 0x01, 0x00, 0x00, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A };
    Expansion e = Expand(stream, 18);
    ASSERT_EQ(1, e.result);
    EXPECT_EQ(11u, e.consumed);
}

TEST(ExpandBlock, RejectsMatchesReachingBeforeTheStart)
{
    struct Case {
        const char* what;
        Script script;
        size_t outSize;
    };
    Case cases[] = {
        { "long match as the first token", Script(), 3 },
        { "short match as the first token", Script(), 2 },
        { "short match one byte too far", Script(), 3 },
        { "long match one byte too far", Script(), 8 },
        { "distance 8192 after 8191 bytes", Script(), 8194 },
        { "far short match", Script(), 302 },
    };
    cases[0].script.writer.Long(3, 1);
    cases[1].script.writer.Short(1);
    cases[2].script.Literals({ 7 }).writer.Short(2);
    cases[3].script.Literals({ 1, 2, 3, 4 }).writer.Long(4, 5);
    cases[4].script.Literals(RandomBytes(8191, 3)).writer.Long(3, 8192);
    cases[5].script.Literals(RandomBytes(300, 4)).writer.Short(2000);
    for (Case& c : cases)
        ExpectRejected(c.script.Stream(), c.outSize, c.what);
}

// A valid stream cut anywhere before its end lacks bytes that the decoder needs.
TEST(ExpandBlock, RejectsEveryTruncationOfAValidStream)
{
    Script small;
    small.Literals({ 0x61, 0x62, 0x63 }).Copy(8, 3).Copy(2, 1).Copy(5, 1);
    Script mixed;
    mixed.Literals(RandomBytes(40, 8)).Copy(2, 300 % 40 + 1).Copy(282, 3).Literals(RandomBytes(70, 9));
    mixed.Copy(100, 50).Copy(2, 1).Copy(27, 110);
    Bytes tailWord;
    {
        // The last three bits of the end marker start a control word of their own.
        Script s;
        s.Literals(RandomBytes(29, 10));
        s.writer.Code("011").Byte(255).Code("111");
        tailWord = s.writer.Stream();
        ASSERT_EQ(1, Expand(tailWord, 29).result);
        ASSERT_EQ(4u + 29 + 1 + 4, tailWord.size());
    }
    struct Case {
        Bytes stream;
        size_t outSize;
    };
    const Case cases[] = {
        { small.Stream(), small.output.size() },
        { mixed.Stream(), mixed.output.size() },
        { tailWord, 29 },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(1, Expand(c.stream, c.outSize).result);
        for (size_t cut = 0; cut < c.stream.size(); cut++) {
            Bytes part(c.stream.begin(), c.stream.begin() + cut);
            Expansion e = Expand(part, c.outSize);
            EXPECT_EQ(0, e.result) << "cut at " << cut << " of " << c.stream.size();
            EXPECT_TRUE(e.guardsIntact) << "cut at " << cut;
        }
    }
}

TEST(ExpandBlock, RejectsOutputBeyondTheExpectedSize)
{
    Script literals;
    literals.Literals(RandomBytes(50, 1));
    Script endsWithMatch;
    endsWithMatch.Literals(RandomBytes(10, 2)).Copy(200, 3);
    Script endsWithShort;
    endsWithShort.Literals(RandomBytes(10, 3)).Copy(2, 10);
    for (Script* s : { &literals, &endsWithMatch, &endsWithShort }) {
        Bytes stream = s->Stream();
        size_t n = s->output.size();
        for (size_t outSize : { (size_t)0, (size_t)1, n / 2, n - 2, n - 1 })
            ExpectRejected(stream, outSize, "too small a buffer");
    }
}

TEST(ExpandBlock, RejectsAnEndMarkerBeforeTheOutputIsFull)
{
    Script s;
    s.Literals(RandomBytes(10, 6)).Copy(20, 1);
    Bytes stream = s.Stream();
    for (size_t extra : { 1, 2, 4096 })
        ExpectRejected(stream, s.output.size() + extra, "short output");
    ExpectRejected({ 0x00, 0x00, 0x00, 0x7C, 0xFF }, 1, "empty stream for one byte");
}

TEST(ExpandBlock, RejectsStreamsTooShortForAControlWord)
{
    for (size_t n = 0; n < 4; n++)
        ExpectRejected(Bytes(n, 0xFF), 0, "no control word");
}

// Arbitrary bytes either expand or are refused, and never write outside the buffer.
TEST(ExpandBlock, ArbitraryBytesNeverWriteOutsideTheBuffer)
{
    for (uint64_t seed = 1; seed <= 3000; seed++) {
        Bytes dice = RandomBytes(2, seed + 100000);
        Bytes stream = RandomBytes(4 + dice[0] % 64, seed);
        // Sprinkle in literal-heavy words so that some streams write a while.
        if (seed % 3 == 0)
            stream[0] = stream[1] = stream[2] = stream[3] = 0xFF;
        Expansion e = Expand(stream, dice[1] % 40);
        ASSERT_TRUE(e.guardsIntact) << "seed " << seed;
        if (e.result) {
            EXPECT_LE(e.consumed, stream.size());
        }
    }
}

} // namespace

namespace {

// A random chain of tokens: literal bursts of any length, short and long
// matches at any distance the output allows, near ones often. longBias makes
// long matches likelier (streams short against their output).
Script RandomScript(uint64_t seed, size_t outputSize, unsigned longBias)
{
    Bytes dice = RandomBytes(4 * outputSize + 64, seed);
    size_t d = 0;
    auto roll = [&](unsigned n) {
        unsigned v = dice[d % dice.size()] | (dice[(d + 1) % dice.size()] << 8);
        d += 2;
        return v % n;
    };
    Script s;
    s.Literals({ (unsigned char)seed });
    while (s.output.size() < outputSize) {
        unsigned room = (unsigned)(outputSize - s.output.size());
        unsigned limit = (unsigned)s.output.size();
        unsigned kind = roll(4 + longBias);
        if (kind == 0 || room < 2) {
            unsigned burst = 1 + roll(40);
            s.Literals(RandomBytes(burst < room ? burst : room, seed + d));
        } else if (kind == 1 || room < 3) {
            unsigned max = limit < 2303 ? limit : 2303;
            s.Copy(2, 1 + roll(roll(2) ? (max < 20 ? max : 20) : max));
        } else {
            unsigned max = limit < 8192 ? limit : 8192;
            unsigned distance = 1 + roll(roll(2) ? (max < 40 ? max : 40) : max);
            unsigned length = 3 + roll(280);
            s.Copy(length < room ? length : room, distance);
        }
    }
    return s;
}

} // namespace

// Outputs of every size up to a few kilobytes, so that the switch from the
// fast loop to the careful one falls at every point of every kind of token,
// and streams that run out before their output does (long matches).
TEST(ExpandBlock, EveryOutputSizeAcrossTheFastAndCarefulLoops)
{
    for (unsigned longBias : { 0u, 12u }) {
        for (size_t size = 1; size <= 1500; size++) {
            Script s = RandomScript(size * 7 + longBias, size, longBias);
            Expansion e = Expand(s.Stream(), s.output.size());
            ASSERT_EQ(1, e.result) << "size " << size << " bias " << longBias;
            ASSERT_EQ(s.output, e.output) << "size " << size << " bias " << longBias;
            ASSERT_TRUE(e.guardsIntact) << "size " << size << " bias " << longBias;
        }
    }
}

// Runs of literal flags of every length, starting at every bit of a control
// word, followed by matches of every short distance and then enough output
// that all of it goes through the fast loop.
TEST(ExpandBlock, LiteralRunsAndNearCopiesInTheFastLoop)
{
    for (unsigned skew = 0; skew < 32; skew++) {
        for (unsigned run = 0; run <= 40; run++) {
            Script s;
            s.Literals(RandomBytes(skew + 1, skew));
            s.Copy(2, 1);
            s.Literals(RandomBytes(run, run + 100));
            s.Copy(3 + run % 5, 1 + run % 3);
            for (unsigned distance = 1; distance <= 40; distance++)
                s.Copy(2 + (distance * 7 + run) % 60, distance).Literals({ (unsigned char)distance });
            s.Literals(RandomBytes(500, skew * 41 + run));
            Expansion e = Expand(s.Stream(), s.output.size());
            ASSERT_EQ(1, e.result) << "skew " << skew << " run " << run;
            ASSERT_EQ(s.output, e.output) << "skew " << skew << " run " << run;
            ASSERT_TRUE(e.guardsIntact);
        }
    }
}

// The faults of the first tests, now deep inside long outputs where the fast
// loop meets them, and every cut and every too small size of a long stream.
TEST(ExpandBlock, RejectsInvalidStreamsInTheFastLoop)
{
    Bytes filler = RandomBytes(3000, 12);
    struct Case {
        const char* what;
        Script script;
        size_t outSize;
    };
    // Each output size is what the stream would give but for its fault.
    Case cases[] = {
        { "long match one byte too far", Script(), 1000 + 200 + 3000 },
        { "short match one byte too far", Script(), 100 + 2 + 3000 },
        { "far short match one byte too far", Script(), 2000 + 2 + 3000 },
        { "end marker with the output far from full", Script(), 3000 + 3000 + 5000 },
    };
    cases[0].script.Literals(Bytes(filler.begin(), filler.begin() + 1000)).writer.Long(200, 1001);
    cases[1].script.Literals(Bytes(filler.begin(), filler.begin() + 100)).writer.Short(101);
    cases[2].script.Literals(Bytes(filler.begin(), filler.begin() + 2000)).writer.Short(2001);
    cases[3].script.Literals(filler);
    for (Case& c : cases) {
        c.script.Literals(filler);      // output that follows the fault
        ExpectRejected(c.script.Stream(), c.outSize, c.what);
    }

    Script long_ = RandomScript(5, 6000, 4);
    Bytes stream = long_.Stream();
    size_t n = long_.output.size();
    ASSERT_EQ(1, Expand(stream, n).result);
    for (size_t cut = 0; cut < stream.size(); cut++) {
        Expansion e = Expand(Bytes(stream.begin(), stream.begin() + cut), n);
        ASSERT_EQ(0, e.result) << "cut at " << cut << " of " << stream.size();
        ASSERT_TRUE(e.guardsIntact) << "cut at " << cut;
    }
    for (size_t outSize = 0; outSize < n; outSize += 1 + outSize / 64) {
        Expansion e = Expand(stream, outSize);
        ASSERT_EQ(0, e.result) << "output of " << outSize << " for " << n;
        ASSERT_TRUE(e.guardsIntact) << "output of " << outSize;
    }
    for (size_t extra : { 1, 2, 300, 5000 })
        ExpectRejected(stream, n + extra, "output larger than the stream's");
}

// The largest round of the fast loop, a run of literals and a match of 282
// bytes, near the end of the output and of the stream: the stream expands
// at every length of what follows the rounds; with too small an output, or
// with the stream cut short, it is refused, the unit copies never write
// outside the buffer and no byte past the stream's end is read (it sits right
// before an unreadable page).
TEST(ExpandBlock, LargestRoundsAtTheEndOfTheBuffers)
{
    for (unsigned run : { 15u, 16u, 17u, 30u, 31u, 32u }) {
        for (unsigned distance : { 1u, 2u, 3u, 7u, 8u, 15u, 16u, 17u, 100u }) {
            for (unsigned tail = 0; tail < 400; tail++) {
                Script s;
                s.Literals(RandomBytes(distance + tail % 32, distance));
                for (int round = 0; round < 3; round++)
                    s.Literals(RandomBytes(run, run + round)).Copy(282, distance);
                s.Literals(RandomBytes(tail, tail));
                Bytes stream = s.Stream();
                size_t n = s.output.size();
                Expansion e = Expand(stream, n);
                ASSERT_EQ(1, e.result) << run << " " << distance << " " << tail;
                ASSERT_EQ(s.output, e.output) << run << " " << distance << " " << tail;
                ASSERT_TRUE(e.guardsIntact) << run << " " << distance << " " << tail;
                if (tail < 40) {
                    for (size_t cut = stream.size() > 60 ? stream.size() - 60 : 0; cut < stream.size(); cut++)
                        ASSERT_NO_FATAL_FAILURE(ExpectRejected(Bytes(stream.begin(), stream.begin() + cut), n, "cut"));
                }
                if (tail == 399) {
                    for (size_t smaller = 1; smaller <= n; smaller++)
                        ASSERT_NO_FATAL_FAILURE(ExpectRejected(stream, n - smaller, "output too small"));
                }
            }
        }
    }
}

// Outputs several windows long: the window hands on its piece at every
// point of every kind of token (window sizes a byte apart), the stream comes
// from memory or from a source in pieces of many sizes, one window or two
// in turn, and no piece the sink gets is larger than the window; with two,
// each piece stays as it was until the sink's next call returned.
TEST(ExpandStream, WindowEdgesFallAtEveryPointOfLongOutputs)
{
    for (unsigned longBias : { 0u, 12u }) {
        Script s = RandomScript(77 + longBias, 3 * ExpandWindowMinimum + 500, longBias);
        Bytes stream = s.Stream();
        for (uint32_t extra = 0; extra < 48; extra++) {
            for (uint32_t piece : { 0u, 1u, 3u, 46u, 47u, 4000u }) {
                for (bool two : { false, true }) {
                    Streaming how = { ExpandWindowMinimum + extra * 7, piece, ExpandInputMinimum + extra, SIZE_MAX,
                                      two };
                    StreamedExpansion e = ExpandStreamed(stream, s.output.size(), how);
                    ASSERT_EQ(ExpandDone, e.result) << "window " << how.windowSize << " piece " << piece << " two " << two;
                    ASSERT_EQ(s.output, e.output) << "window " << how.windowSize << " piece " << piece << " two " << two;
                    ASSERT_EQ(stream.size(), e.consumed);
                    ASSERT_LE(e.largestPiece, how.windowSize);
                    ASSERT_TRUE(e.guardsIntact);
                    ASSERT_TRUE(e.piecesKept);
                }
            }
        }
    }
}

// The faults of a long stream met behind a window edge: every cut of the
// stream, outputs too small and too large, from memory and from a source.
TEST(ExpandStream, RejectsInvalidLongStreams)
{
    Script s = RandomScript(5, 2 * ExpandWindowMinimum + 300, 4);
    Bytes stream = s.Stream();
    size_t n = s.output.size();
    for (uint32_t piece : { 0u, 5u }) {
        Streaming how = { ExpandWindowMinimum, piece, ExpandInputMinimum, SIZE_MAX };
        for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 500) {
            StreamedExpansion e = ExpandStreamed(Bytes(stream.begin(), stream.begin() + cut), n, how);
            ASSERT_EQ(ExpandInvalid, e.result) << "cut at " << cut << " piece " << piece;
            ASSERT_TRUE(e.guardsIntact);
        }
        for (size_t outSize : { (size_t)0, n / 2, n - 1, n + 1, n + 5000 }) {
            StreamedExpansion e = ExpandStreamed(stream, outSize, how);
            ASSERT_EQ(ExpandInvalid, e.result) << "output of " << outSize << " piece " << piece;
            ASSERT_TRUE(e.guardsIntact);
        }
    }
}

// A sink that says stop ends the expansion at once: nothing more comes.
TEST(ExpandStream, StopsWhenTheSinkSaysSo)
{
    Script s = RandomScript(9, 4 * ExpandWindowMinimum, 4);
    Bytes stream = s.Stream();
    for (size_t stopAfter : { (size_t)1, (size_t)ExpandWindowMinimum, s.output.size() }) {
        Streaming how = { ExpandWindowMinimum, 0, 0, stopAfter };
        StreamedExpansion e = ExpandStreamed(stream, s.output.size(), how);
        EXPECT_EQ(ExpandStopped, e.result) << stopAfter;
        ASSERT_GE(e.output.size(), stopAfter);
        EXPECT_LT(e.output.size() - stopAfter, (size_t)ExpandWindowMinimum) << stopAfter;
        EXPECT_TRUE(std::equal(e.output.begin(), e.output.end(), s.output.begin())) << stopAfter;
    }
}

// Windows and input buffers below their minimum are refused before anything is read.
TEST(ExpandStream, RefusesTooSmallBuffers)
{
    Script s;
    s.Literals(RandomBytes(100, 1));
    Bytes stream = s.Stream();
    const Streaming cases[] = {
        { ExpandWindowMinimum - 1, 0, 0, SIZE_MAX },
        { ExpandWindowMinimum, 5, ExpandInputMinimum - 1, SIZE_MAX },
    };
    for (const Streaming& how : cases) {
        StreamedExpansion e = ExpandStreamed(stream, s.output.size(), how);
        EXPECT_EQ(ExpandInvalid, e.result);
        EXPECT_TRUE(e.output.empty());
    }
}
