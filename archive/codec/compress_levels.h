// The encoder's levels behind CompressBlock and CompressStream. Each codes
// the input piece by piece: the bytes in memory are data[0, available), with
// at least LongDistanceMax of them before the position coded, and a level
// codes while at least EncoderLookahead bytes lie ahead, so that no match is
// cut short by the end of what is in memory; with `final` set, available is
// the end of the input and everything is coded. Positions are relative to
// data; Rebase* moves them when the caller drops bytes from the front.
#ifndef ARCHIVE_COMPRESS_LEVELS_H
#define ARCHIVE_COMPRESS_LEVELS_H

#include <stdint.h>

#include <vector>

#include "archive/codec/compress.h"
#include "archive/codec/match_tree.h"
#include "archive/codec/stream_writer.h"

// Bytes ahead of a coded position: the longest match and the 8 that hashing reads.
const uint32_t EncoderLookahead = 512;
static_assert(EncoderLookahead >= LongMatchMax + 8, "a match must fit in the lookahead");

// Front bytes dropped at a time are a multiple of this (the match tree's
// nodes are kept per position modulo it).
const uint32_t EncoderRebaseUnit = MatchTreeSlots;

struct ProgressSink {
    CompressProgressFunction function;
    void* context;
    size_t base;          // input bytes before data[0]
    size_t total;
};

// Greedy: the latest position with the same 3 bytes, else the latest with
// the same 2 bytes, else a literal.
struct GreedyState {
    PositionTable heads, longHeads, pairs;
    uint32_t repeat;      // distance of the last long match
    unsigned misses;      // tokens since the last long match
};

void StartGreedy(GreedyState& state);
// Codes from pos and returns the position reached.
uint32_t GreedyCode(GreedyState& state, StreamWriter& w, const unsigned char* data, uint32_t pos,
                    uint32_t available, bool final, const ProgressSink& progress);
void RebaseGreedy(GreedyState& state, uint32_t delta);

// A token of a parse.
struct ParseStep {
    uint16_t length;      // 1 for a literal
    uint16_t distance;    // 0 for a literal
};

// Parse of least cost over the matches of a binary-tree finder, `block`
// positions at a time. exhaustive: the finder misses no match and every
// length of every match is weighed, and the last block takes the padding of
// the last control word into account: with one block over the whole input,
// the smallest stream there is. Otherwise the search is bounded.
struct OptimalState {
    MatchTree tree;
    bool exhaustive;
    uint32_t block;
    std::vector<PositionMatches> matches;
    std::vector<uint32_t> cost;
    std::vector<ParseStep> steps;
};

void StartOptimal(OptimalState& state, bool exhaustive, uint32_t block);
uint32_t OptimalCode(OptimalState& state, StreamWriter& w, const unsigned char* data, uint32_t pos,
                     uint32_t available, bool final, const ProgressSink& progress);
void RebaseOptimal(OptimalState& state, uint32_t delta);

#endif
