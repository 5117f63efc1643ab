#include "archive/codec/match_tree.h"

#include <string.h>

namespace {

const unsigned HashBits = 16;
const uint32_t NoPosition = 0xFFFFFFFFu;

const uint32_t SlotMask = MatchTreeSlots - 1;

inline uint32_t Hash3(const unsigned char* p)
{
    uint32_t v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    return (v * 2654435761u) >> (32 - HashBits);
}

// The tables a thread gave up, for its next encoders.
struct SpareTables {
    enum { Most = 8 };
    int count = 0;
    size_t sizes[Most];
    uint32_t* tables[Most];
    ~SpareTables()
    {
        for (int i = 0; i < count; i++)
            delete[] tables[i];
    }
};
thread_local SpareTables Spare;

} // namespace

uint32_t* TakePositionTable(size_t count)
{
    for (int i = 0; i < Spare.count; i++) {
        if (Spare.sizes[i] != count)
            continue;
        uint32_t* table = Spare.tables[i];
        Spare.count--;
        Spare.sizes[i] = Spare.sizes[Spare.count];
        Spare.tables[i] = Spare.tables[Spare.count];
        return table;
    }
    return new uint32_t[count];
}

void PositionTableRelease::operator()(uint32_t* table) const
{
    if (Spare.count < SpareTables::Most) {
        Spare.sizes[Spare.count] = count;
        Spare.tables[Spare.count++] = table;
    } else {
        delete[] table;
    }
}

void StartMatchTree(MatchTree& tree, const unsigned char* data, uint32_t size, unsigned cut, unsigned nice)
{
    tree.nice = nice;
    tree.data = data;
    tree.size = size;
    tree.cut = cut;
    ClearPositions(tree.heads, 1u << HashBits);
    ClearPositions(tree.children, 2 * (SlotMask + 1));
    ClearPositions(tree.pairs, 1u << 16);
}

void RebaseMatchTree(MatchTree& tree, uint32_t delta)
{
    RebasePositions(tree.heads, 1u << HashBits, delta);
    RebasePositions(tree.children, 2 * (SlotMask + 1), delta);
    RebasePositions(tree.pairs, 1u << 16, delta);
}

namespace {

// FindMatches, or with `measure` off InsertPosition: the same search and
// the same tree, but the longest match is not measured past tree.nice.
inline void Search(MatchTree& tree, uint32_t pos, PositionMatches* m, bool measure)
{
    m->count = 0;
    m->shortDistance = 0;
    const unsigned char* here = tree.data + pos;
    uint32_t avail = tree.size - pos;
    if (avail < 2)
        return;

    uint32_t& pair = tree.pairs[(uint32_t)here[0] | ((uint32_t)here[1] << 8)];
    if (pair != NoPosition && pos - pair <= ShortDistanceMax)
        m->shortDistance = (uint16_t)(pos - pair);
    pair = pos;
    if (avail < LongMatchMin)
        return;

    // The search walks down from the root, splitting the old tree into the
    // part below the new position (hung on `smaller`) and the part above it
    // (hung on `larger`); the new position becomes the root. Both sides share
    // a common prefix with it of at least smallerLength and largerLength
    // bytes, so comparisons start behind the shorter of the two. Positions
    // are told apart by their first `limit` bytes only.
    const unsigned end = avail < LongMatchMax ? avail : LongMatchMax;
    const unsigned limit = end < tree.nice ? end : tree.nice;
    uint32_t& head = tree.heads[Hash3(here)];
    uint32_t candidate = head;
    head = pos;
    uint32_t* children = tree.children.get();
    uint32_t* larger = &children[2 * (pos & SlotMask)];
    uint32_t* smaller = larger + 1;
    unsigned smallerLength = 0, largerLength = 0, best = LongMatchMin - 1;
    unsigned cut = tree.cut;
    for (;;) {
        uint32_t distance = pos - candidate;   // huge for NoPosition
        if (candidate == NoPosition || distance > LongDistanceMax || cut-- == 0) {
            *smaller = *larger = NoPosition;
            break;
        }
        uint32_t* node = &children[2 * (candidate & SlotMask)];
        const unsigned char* there = tree.data + candidate;
        unsigned length = CommonLength(there, here, smallerLength < largerLength ? smallerLength : largerLength, limit);
        if (length > best) {
            // Longer than every match found so far: those of its class and
            // farther ones are no use any more.
            best = length;
            unsigned c = OffsetClassOf(distance), n = m->count;
            while (n && m->matchClass[n - 1] >= c)
                n--;
            m->length[n] = (uint16_t)length;
            m->distance[n] = (uint16_t)distance;
            m->matchClass[n] = (uint8_t)c;
            m->count = (uint8_t)(n + 1);
            if (length == limit) {
                if (measure && limit < end)
                    m->length[n] = (uint16_t)CommonLength(there, here, limit, end);
                // As good as the new position for every later search as far
                // as the tree tells positions apart (limit bytes): it leaves
                // the tree, its subtrees take its place.
                *larger = node[0];
                *smaller = node[1];
                break;
            }
        }
        // A candidate below the new position goes on its smaller side, and
        // the search goes on in the candidate's larger subtree (node[0]),
        // whose link is the next to fill on that side; and the other way round.
        if (there[length] < here[length]) {
            *smaller = candidate;
            smaller = node;
            candidate = *smaller;
            smallerLength = length;
        } else {
            *larger = candidate;
            larger = node + 1;
            candidate = *larger;
            largerLength = length;
        }
    }
}

} // namespace

void FindMatches(MatchTree& tree, uint32_t pos, PositionMatches* m)
{
    Search(tree, pos, m, true);
}

void InsertPosition(MatchTree& tree, uint32_t pos)
{
    PositionMatches unused;
    Search(tree, pos, &unused, false);
}
