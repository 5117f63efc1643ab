#include <string.h>

#include "archive/codec/compress_levels.h"
#include "archive/codec/match_tree.h"
#include "archive/codec/stream_writer.h"

// The cost of a parse is counted in bits, a plain byte as 8: the stream's
// length in bits but for the zero bits that fill its last control word. A
// pass from the end of a block to its start finds, for every position, the
// least cost from there to the block's end and the token that starts it;
// the tokens from the block's start are then the parse. Within one offset
// class and one length code the cost of a match does not depend on its
// length, so for each such span of lengths only the least cost behind it
// counts.
//
// The exhaustive level then accounts for the padding: a stream whose code
// bits end short of a word boundary pays for the rest of that word, so a
// parse dearer by a few bits may end up shorter. A second pass, from the
// start, follows every parse whose cost stays within the padding of the
// least, per position and per count of code bits modulo 32, and keeps the
// shortest stream among them.

namespace {

const unsigned DefaultCut = 8;             // tree nodes per search at the default level
const uint32_t DefaultBlock = 1u << 16;    // positions parsed at a time at the default level
// At the default level a match this long is taken as it is: the positions
// it covers are entered in the tree but offer no match of their own.
const unsigned NiceLength = 128;
// At the default level a search takes the first position it meets that
// matches this long (measured to its end) and looks no further; inserting a
// position that a long match covers compares no more than this many bytes.
const unsigned DefaultNice = 24;
// At the default level only spans of lengths shorter than this are weighed
// length by length.
const unsigned LongSpan = 32;
const uint32_t Unreachable = 0xFFFFFFFFu;

typedef ParseStep Step;

// Least cost[i + length] over length from lo to hi; *at gets the longest
// length with it.
inline uint32_t LeastAhead(const uint32_t* cost, unsigned lo, unsigned hi, unsigned* at)
{
    uint32_t least = cost[hi];
    unsigned best = hi;
    for (unsigned length = hi - 1; length + 1 > lo; length--) {
        if (cost[length] < least) {
            least = cost[length];
            best = length;
        }
    }
    *at = best;
    return least;
}

// Length codes: the first length of each, and one past the longest length.
const unsigned LengthCodeStart[] = { 3, 4, 5, 7, 11, 27, LongMatchMax + 1 };
const unsigned LengthCodeCount = 6;

// The length code of each length up to the first of the last code.
const unsigned char LengthCodeOf[28] = { 0, 0, 0, 0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5 };

// The code bits of each length code.
const unsigned LengthCodeBitsOf[] = { 1, 2, 4, 6, 9, 5 };

// Every match that can start at the matches m with `room` bytes to the end
// of the block, offered per span of lengths of one cost: visit(first length,
// last length, distance, code bits, cost). Offset classes come nearest
// first, and the lengths of each from its shortest new one up.
template <class Visit>
inline void ForEachMatchSpan(const PositionMatches& m, uint32_t room, Visit visit)
{
    if (m.shortDistance && room >= 2)
        visit(2u, 2u, (uint32_t)m.shortDistance, ShortBits(m.shortDistance), ShortCost(m.shortDistance));
    unsigned done = LongMatchMin - 1;
    for (unsigned e = 0; e < m.count; e++) {
        unsigned hi = m.length[e] < room ? m.length[e] : room;
        if (hi <= done)
            break;
        unsigned c = m.matchClass[e];
        unsigned lo = done + 1;
        for (unsigned k = LengthCodeOf[lo < 27 ? lo : 27]; lo <= hi; k++) {
            unsigned top = LengthCodeStart[k + 1] - 1 < hi ? LengthCodeStart[k + 1] - 1 : hi;
            unsigned bits = 2 + OffsetCodeBits[c] + LengthCodeBitsOf[k];
            visit(lo, top, (uint32_t)m.distance[e], bits, bits + (k + 1 == LengthCodeCount ? 16 : 8));
            lo = top + 1;
        }
        done = hi;
    }
}

// Least cost from every position of [0, count) to count; steps[i] is the
// token that starts a cheapest way from i.
void ParseBackwards(const PositionMatches* matches, uint32_t count, bool everyLength, uint32_t* cost, Step* steps)
{
    cost[count] = 0;
    for (uint32_t i = count; i-- > 0;) {
        uint32_t best = LiteralCost + cost[i + 1];
        Step step = { 1, 0 };
        const uint32_t* ahead = cost + i;
        ForEachMatchSpan(matches[i], count - i, [&](unsigned lo, unsigned hi, uint32_t distance, unsigned, unsigned price) {
            // Short of weighing every length, a long span is taken at its longest.
            unsigned at = hi;
            uint32_t c = price + (everyLength || hi - lo < LongSpan ? LeastAhead(ahead, lo, hi, &at) : ahead[hi]);
            if (c < best) {
                best = c;
                step.length = (uint16_t)at;
                step.distance = (uint16_t)distance;
            }
        });
        cost[i] = best;
        steps[i] = step;
    }
}

void PutStep(StreamWriter& w, const unsigned char* data, const Step& s)
{
    if (s.length == 1)
        PutLiteral(w, *data);
    else if (s.length == 2)
        PutShortMatch(w, s.distance);
    else
        PutLongMatch(w, s.length, s.distance);
}

unsigned StepBits(const Step& s)
{
    if (s.length == 1)
        return 1;
    if (s.length == 2)
        return ShortBits(s.distance);
    return LongBits(s.length, OffsetClassOf(s.distance));
}

// ---- The padding of the last control word --------------------------------------

struct Trail {
    uint32_t previous;                      // index of the trail before, or NoTrail
    Step step;
};

const uint32_t NoTrail = 0xFFFFFFFFu;
const uint32_t RingSize = 512;              // more than one token spans
static_assert(RingSize > LongMatchMax, "a token must land inside the ring");

struct State {
    uint32_t cost;
    uint32_t trail;
};

// Trails that no open parse leads back to are dropped once there are this
// many trails, and after that whenever the trails kept have doubled.
const uint32_t TrailsBeforeDrop = 1u << 12;

// Drops the trails that neither a state of the ring nor *best leads back
// to and renumbers the rest, so that the trails kept follow the parses
// still open, not every step ever taken. index is room for the work.
void DropDeadTrails(std::vector<Trail>& trails, std::vector<State>& ring, uint32_t* best,
                    std::vector<uint32_t>& index)
{
    const uint32_t Dead = NoTrail, Live = 0;
    index.assign(trails.size(), Dead);
    auto mark = [&](uint32_t t) {
        for (; t != NoTrail && index[t] == Dead; t = trails[t].previous)
            index[t] = Live;
    };
    for (const State& s : ring)
        if (s.cost != Unreachable)
            mark(s.trail);
    mark(*best);
    // A trail's previous one comes before it, so it has its new number first.
    uint32_t kept = 0;
    for (uint32_t t = 0; t < (uint32_t)trails.size(); t++) {
        if (index[t] == Dead)
            continue;
        Trail moved = trails[t];
        if (moved.previous != NoTrail)
            moved.previous = index[moved.previous];
        trails[kept] = moved;
        index[t] = kept++;
    }
    trails.resize(kept);
    for (State& s : ring)
        if (s.cost != Unreachable && s.trail != NoTrail)
            s.trail = index[s.trail];
    if (*best != NoTrail)
        *best = index[*best];
}

// Zero bits that fill the last control word after `bits` code bits.
inline unsigned Padding(uint32_t bits)
{
    return (32 - bits % 32) % 32;
}

// The parse of least cost with padding, when one beats the parse of least
// cost without it (which pays `padding`); fills *steps with it and returns
// true. cost[] is the least cost from each position to the end, as
// ParseBackwards leaves it; startBits are the code bits of the stream
// before the first position.
bool ParseWithPadding(const PositionMatches* matches, uint32_t count, const uint32_t* cost, unsigned startBits,
                      unsigned padding, std::vector<Step>* steps)
{
    // A state is worth following while it can still end below this.
    const uint64_t bound = (uint64_t)cost[0] + padding;    // what the parse without padding pays
    std::vector<State> ring((size_t)RingSize * 32, State{ Unreachable, NoTrail });
    std::vector<Trail> trails;
    std::vector<uint32_t> index;
    size_t dropAt = TrailsBeforeDrop;
    ring[startBits % 32].cost = 0;
    uint64_t best = bound;
    uint32_t bestTrail = NoTrail;

    for (uint32_t i = 0; i <= count; i++) {
        if (trails.size() >= dropAt) {
            DropDeadTrails(trails, ring, &bestTrail, index);
            dropAt = trails.size() * 2 > TrailsBeforeDrop ? trails.size() * 2 : TrailsBeforeDrop;
        }
        State* here = &ring[(size_t)(i % RingSize) * 32];
        for (unsigned r = 0; r < 32; r++) {
            State s = here[r];
            if (s.cost == Unreachable)
                continue;
            here[r].cost = Unreachable;
            if (i == count) {
                uint64_t total = (uint64_t)s.cost + Padding(r + 6);   // the end marker: 6 code bits
                if (total < best) {
                    best = total;
                    bestTrail = s.trail;
                }
                continue;
            }
            auto follow = [&](unsigned length, uint32_t distance, unsigned bits, unsigned price) {
                uint32_t to = i + length;
                uint64_t c = (uint64_t)s.cost + price;
                if (c + cost[to] >= bound)
                    return;
                State& t = ring[(size_t)(to % RingSize) * 32 + (r + bits) % 32];
                if (c >= t.cost)
                    return;
                t.cost = (uint32_t)c;
                t.trail = (uint32_t)trails.size();
                trails.push_back(Trail{ s.trail, Step{ (uint16_t)length, (uint16_t)distance } });
            };
            follow(1, 0, 1, LiteralCost);
            ForEachMatchSpan(matches[i], count - i, [&](unsigned lo, unsigned hi, uint32_t distance, unsigned bits,
                                                         unsigned price) {
                for (unsigned length = lo; length <= hi; length++)
                    follow(length, distance, bits, price);
            });
        }
    }
    if (bestTrail == NoTrail)
        return false;
    steps->clear();
    for (uint32_t t = bestTrail; t != NoTrail; t = trails[t].previous)
        steps->push_back(trails[t].step);
    for (size_t a = 0, b = steps->size(); a + 1 < b; a++, b--)
        std::swap((*steps)[a], (*steps)[b - 1]);
    return true;
}

} // namespace

void StartOptimal(OptimalState& state, bool exhaustive, uint32_t block)
{
    StartMatchTree(state.tree, 0, 0, exhaustive ? (unsigned)LongDistanceMax : DefaultCut, exhaustive ? LongMatchMax : DefaultNice);
    state.exhaustive = exhaustive;
    state.block = block ? block : DefaultBlock;
    state.matches.clear();
    state.cost.clear();
    state.steps.clear();
}

void RebaseOptimal(OptimalState& state, uint32_t delta)
{
    RebaseMatchTree(state.tree, delta);
}

uint32_t OptimalCode(OptimalState& state, StreamWriter& w, const unsigned char* data, uint32_t pos,
                     uint32_t available, bool final, const ProgressSink& progress)
{
    const bool exhaustive = state.exhaustive;
    MatchTree& tree = state.tree;
    tree.data = data;
    tree.size = available;
    for (;;) {
        // A whole block with its lookahead, or the input's rest.
        uint32_t count = available - pos < state.block ? available - pos : state.block;
        if (count == 0 || (!final && pos + count + EncoderLookahead > available))
            return pos;
        if (state.matches.size() < count) {
            state.matches.resize(count);
            state.cost.resize(count + 1);
            state.steps.resize(count);
        }
        PositionMatches* matches = state.matches.data();
        Step* steps = state.steps.data();
        const uint32_t start = pos;
        for (uint32_t i = 0; i < count; i++) {
            FindMatches(tree, start + i, &matches[i]);
            if (progress.function && (i & 0xFFFFF) == 0xFFFFF)
                progress.function(progress.base + start + i, progress.total, progress.context);
            if (!exhaustive && LongestMatch(matches[i]) >= NiceLength) {
                uint32_t end = i + LongestMatch(matches[i]);
                for (i++; i < end && i < count; i++) {
                    InsertPosition(tree, start + i);
                    matches[i].count = 0;
                    matches[i].shortDistance = 0;
                }
                i--;
            }
        }
        ParseBackwards(matches, count, exhaustive, state.cost.data(), steps);

        // The input's last block pays for the padding of the last word.
        std::vector<Step> padded;
        if (exhaustive && final && start + count == available) {
            uint32_t bits = w.used + 6;                        // the end marker's
            for (uint32_t i = 0; i < count; i += steps[i].length)
                bits += StepBits(steps[i]);
            unsigned padding = Padding(bits);
            if (padding)
                ParseWithPadding(matches, count, state.cost.data(), w.used, padding, &padded);
        }
        if (!padded.empty()) {
            uint32_t at = start;
            for (const Step& s : padded) {
                PutStep(w, data + at, s);
                at += s.length;
            }
        } else {
            for (uint32_t i = 0; i < count; i += steps[i].length)
                PutStep(w, data + start + i, steps[i]);
        }
        pos = start + count;
        if (progress.function)
            progress.function(progress.base + pos, progress.total, progress.context);
    }
}
