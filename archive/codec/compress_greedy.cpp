#include <string.h>

#include "archive/codec/compress_levels.h"
#include "archive/codec/stream_writer.h"

namespace {

const unsigned HashBits = 14;
const uint32_t NoPosition = 0xFFFFFFFFu;
const uint32_t ProgressStep = 1u << 18;

// After this many tokens without a long match the scan takes longer steps.
const unsigned SkipAfter = 64;

// The first three bytes, as a number.
inline uint32_t Three(const unsigned char* p)
{
    return ReadLE32(p) & 0xFFFFFF;
}

inline uint32_t Hash3(const unsigned char* p)
{
    return (Three(p) * 2654435761u) >> (32 - HashBits);
}

inline uint32_t Hash6(const unsigned char* p)
{
    uint32_t v = ReadLE32(p) ^ ((uint32_t)p[4] << 8 | (uint32_t)p[5]) * 0x9E3779B1u;
    return (v * 2654435761u) >> (32 - HashBits);
}

} // namespace

void StartGreedy(GreedyState& state)
{
    ClearPositions(state.heads, 1u << HashBits);
    ClearPositions(state.longHeads, 1u << HashBits);
    ClearPositions(state.pairs, 1u << 16);
    state.repeat = 0xFFFFFFFFu;
    state.misses = 0;
}

void RebaseGreedy(GreedyState& state, uint32_t delta)
{
    RebasePositions(state.heads, 1u << HashBits, delta);
    RebasePositions(state.longHeads, 1u << HashBits, delta);
    RebasePositions(state.pairs, 1u << 16, delta);
}

uint32_t GreedyCode(GreedyState& state, StreamWriter& w, const unsigned char* data, uint32_t pos,
                    uint32_t available, bool final, const ProgressSink& progress)
{
    uint32_t* head = state.heads.get();
    uint32_t* longHead = state.longHeads.get();
    uint32_t* pair = state.pairs.get();

    // Hashing reads 8 bytes: the input's last 7 positions are coded as
    // literals. Short of the end, coding stops a lookahead before the bytes
    // in memory end, and goes on there with the next piece.
    uint32_t hashEnd = available >= 8 ? available - 7 : 0;
    uint32_t codeEnd = final ? hashEnd : available > EncoderLookahead ? available - EncoderLookahead : 0;
    uint32_t reported = pos;
    unsigned misses = state.misses;
    uint32_t repeat = state.repeat;
    while (pos < codeEnd) {
        if (progress.function && pos - reported >= ProgressStep) {
            reported = pos;
            progress.function(progress.base + pos, progress.total, progress.context);
        }
        const unsigned char* here = data + pos;
        // The copy of the next 6 bytes first: in data of few distinct bytes
        // the latest copy of 3 is mostly a poor one.
        uint32_t hl = Hash6(here);
        uint32_t candidate = longHead[hl];
        longHead[hl] = pos;
        uint32_t h = Hash3(here);
        uint32_t nearer = head[h];
        head[h] = pos;
        uint32_t distance = pos - candidate;
        unsigned length = 0;
        uint32_t limit = available - pos < LongMatchMax ? available - pos : LongMatchMax;
        if (candidate < pos && distance <= LongDistanceMax && Three(data + candidate) == Three(here))
            length = CommonLength(data + candidate, here, 3, limit);
        if (length < 6 && nearer < pos && pos - nearer <= LongDistanceMax && Three(data + nearer) == Three(here)) {
            unsigned other = CommonLength(data + nearer, here, 3, limit);
            if (other >= length) {
                length = other;
                distance = pos - nearer;
            }
        }
        // The distance of the last long match again: records and rows repeat
        // at one distance, while their bytes also occur nearer.
        if (length < limit && repeat <= pos && repeat != distance && Three(here - repeat) == Three(here)) {
            unsigned other = CommonLength(here - repeat, here, 3, limit);
            if (other > length) {
                length = other;
                distance = repeat;
            }
        }
        uint32_t twoBytes = (uint32_t)here[0] | (uint32_t)here[1] << 8;
        uint32_t near = pair[twoBytes];
        pair[twoBytes] = pos;
        if (length) {
            PutLongMatch(w, length, distance);
            repeat = distance;
            // Enter a few positions inside the match; the rest are skipped.
            uint32_t end = pos + length;
            uint32_t last = end < hashEnd ? end : hashEnd;
            for (uint32_t p = pos + 1; p < last && p < pos + 8; p++) {
                head[Hash3(data + p)] = p;
                longHead[Hash6(data + p)] = p;
            }
            if (end - 1 < hashEnd && length > 8)
                longHead[Hash6(data + end - 1)] = end - 1;
            pos = end;
            misses = 0;
            continue;
        }
        distance = pos - near;
        if (near < pos && distance <= ShortDistanceMax) {
            PutShortMatch(w, distance);
            pos += 2;
        } else {
            PutLiteral(w, here[0]);
            pos++;
        }
        // Long without a long match: the scan takes longer steps (data
        // that does not compress), one byte more for every further 16.
        if (++misses > SkipAfter) {
            unsigned skip = (misses - SkipAfter) >> 4;
            for (; skip && pos < hashEnd; skip--)
                PutLiteral(w, data[pos++]);
        }
    }
    if (final) {
        for (; pos < available; pos++)
            PutLiteral(w, data[pos]);
    }
    state.misses = misses;
    state.repeat = repeat;
    return pos;
}
