// Match finder of the parsing levels: binary search trees of the window's
// positions, one tree per hash of 3 bytes, the newest position at the root.
// A search from the root meets, for every length up to the tree's nice
// length, the nearest position that matches at least that long (when it is
// not cut short), and inserts the position searched for.
#ifndef ARCHIVE_MATCH_TREE_H
#define ARCHIVE_MATCH_TREE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "archive/codec/stream_writer.h"

// The matches of one position: the first `count` long matches, nearest
// offset class first, each longer than the one before and the longest
// there is in its class and the nearer ones, which it has to itself (its
// class, matchClass[], differs from the others'; a match of a farther class
// is only kept when it is longer). shortDistance is the distance of the
// nearest earlier copy of the next 2 bytes when short matches reach it,
// else 0.
struct PositionMatches {
    uint16_t length[OffsetClassCount];
    uint16_t distance[OffsetClassCount];
    uint8_t matchClass[OffsetClassCount];
    uint8_t count;
    uint16_t shortDistance;
};

// The longest match of m, 0 when there is none.
inline unsigned LongestMatch(const PositionMatches& m)
{
    return m.count ? m.length[m.count - 1] : 0;
}

// Tree nodes are kept per position modulo this: more positions than the
// window spans, so a node reached from inside the window is never one
// reused by a newer position.
const uint32_t MatchTreeSlots = 16384;
static_assert(MatchTreeSlots > LongDistanceMax, "nodes must outlive the window");

// Tables of positions, 0xFFFFFFFF for none. A table is allocated unfilled
// and cleared by one memset: a vector's fill is a loop of stores, which an
// instrumented build (fuzzing) runs slowly for every small section a delta
// compresses. A table given up is kept by its thread (a few at most) for
// the next encoder that needs one of its size: a caller that compresses
// many small sections, as the delta writer does, clears warm memory
// instead of having fresh pages mapped for each.
struct PositionTableRelease {
    size_t count;
    void operator()(uint32_t* table) const;
};
typedef std::unique_ptr<uint32_t[], PositionTableRelease> PositionTable;

// A table of count positions, unfilled: a kept one, or a new one.
uint32_t* TakePositionTable(size_t count);

inline void ClearPositions(PositionTable& table, size_t count)
{
    if (!table)
        table = PositionTable(TakePositionTable(count), PositionTableRelease{ count });
    memset(table.get(), 0xFF, count * sizeof table[0]);
}

// A table after delta bytes left the front of the data: the positions
// before it are gone.
inline void RebasePositions(PositionTable& table, size_t count, uint32_t delta)
{
    for (size_t i = 0; i < count; i++) {
        uint32_t p = table[i];
        table[i] = p >= delta && p != 0xFFFFFFFFu ? p - delta : 0xFFFFFFFFu;
    }
}

struct MatchTree {
    const unsigned char* data;
    uint32_t size;                   // bytes at data; matches end there
    unsigned cut;                    // tree nodes visited at most in one search
    unsigned nice;                   // bytes compared at most while the tree is searched
    PositionTable heads;             // newest position of each hash of 3 bytes
    PositionTable children;          // larger and smaller subtree of each position in the window
    PositionTable pairs;             // newest position of each 2 bytes
};

// A search that meets a position matching `nice` bytes takes that one,
// measured to its end, as its longest match, and lets it leave the tree;
// nice = LongMatchMax misses nothing.
void StartMatchTree(MatchTree& tree, const unsigned char* data, uint32_t size, unsigned cut, unsigned nice);

// Positions after delta bytes (a multiple of MatchTreeSlots) left the front
// of data; the caller then points data and size at what is left.
void RebaseMatchTree(MatchTree& tree, uint32_t delta);

// The matches of pos, which is then inserted. Positions come in order, each once.
void FindMatches(MatchTree& tree, uint32_t pos, PositionMatches* matches);

// Inserts pos as FindMatches does, for a position whose matches are not
// wanted: its longest match is not measured past tree.nice.
void InsertPosition(MatchTree& tree, uint32_t pos);

#endif
