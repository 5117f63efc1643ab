// The decoder's state, shared by ExpandBlock (one buffer of the whole
// output) and ExpandStream (a window whose pieces go to a sink, a stream
// that may come in pieces). Internal to the decoder.
#ifndef ARCHIVE_EXPAND_STATE_H
#define ARCHIVE_EXPAND_STATE_H

#include <stdint.h>

#include "archive/codec/expand.h"

struct ExpandState {
    // Stream: the bytes [in, end) are at hand; the control word keeps its
    // unused bits at the top and 0 below them (left of them unused, 0 to 32).
    const unsigned char* in;
    const unsigned char* end;
    uint32_t word;
    unsigned left;
    int broken;                  // the stream ran out before its end marker

    // A stream that comes in pieces: source fills input (inputSize bytes)
    // behind what is still unread; sourceDone once it has no more.
    ExpandSource source;
    void* sourceContext;
    unsigned char* input;
    uint32_t inputSize;
    int sourceDone;
    uint32_t supplied;           // stream bytes at hand so far, read or not

    // Output: written from start up to op; no match reaches before start.
    // In a window, the bytes from pending on have not gone to the sink yet,
    // and moved counts the output bytes that have left the window.
    unsigned char* start;
    unsigned char* op;
    unsigned char* limit;        // end of the buffer
    unsigned char* pending;
    unsigned char* other;        // the window that takes over from this one, or 0
    uint32_t moved;
    uint32_t outSize;
    ExpandSink sink;             // 0 for one buffer of the whole output
    void* sinkContext;
};

// Sets up the stream side for a stream wholly in memory.
void BeginExpandFromMemory(ExpandState& s, const unsigned char* stream, uint32_t length);

// Moves the unread bytes to the front of the input buffer and lets the
// source fill the rest. 1 when bytes came.
int RefillStream(ExpandState& s);

// Expands from the state to the end marker. ExpandDone when the output
// comes to exactly outSize bytes; ExpandInvalid; ExpandStopped when the sink
// said stop. The last piece of a window is still the caller's to hand on.
int RunExpansion(ExpandState& s);

// Stream bytes used up to the end marker, after ExpandDone.
inline uint32_t ExpandConsumed(const ExpandState& s)
{
    return s.supplied - (uint32_t)(s.end - s.in);
}

#endif
