// Decoder of the archive's compression format: into one buffer of the whole
// output (ExpandBlock), or through a bounded window whose filled pieces go
// to a sink (ExpandStream), for outputs of any size.
#ifndef ARCHIVE_EXPAND_H
#define ARCHIVE_EXPAND_H

#include <stdint.h>

// Expands the stream of streamLength bytes into out, which must come to
// exactly outSize bytes. Returns 1 on success, 0 for an invalid stream: a match
// reaching before the start of the output, the stream ending before its end
// marker, output beyond outSize, or an end marker before outSize bytes.
// On success *consumed (when given) receives the stream bytes used up to and
// including the end marker. Nothing is written outside out[0, outSize).
int ExpandBlock(unsigned char* out, uint32_t outSize, const unsigned char* stream,
                uint32_t streamLength, uint32_t* consumed = 0);

// ---- Expansion through a window ----------------------------------------------

enum {
    ExpandHistory = 8192,                       // the farthest a match reaches back
    ExpandWindowMinimum = ExpandHistory + 4096, // smallest window: the history and a piece
    ExpandInputMinimum = 4096                   // smallest buffer for a source's pieces
};

// Results of ExpandStream.
enum { ExpandInvalid = 0, ExpandDone = 1, ExpandStopped = -1 };

// Takes the next length expanded bytes, in order. 1 to go on, 0 to stop.
typedef int (*ExpandSink)(void* context, const unsigned char* bytes, uint32_t length);

// Puts up to room further stream bytes at to and returns how many; 0 once
// the stream has no more.
typedef uint32_t (*ExpandSource)(void* context, unsigned char* to, uint32_t room);

// Where the stream comes from: all of it in memory (Stream, Length), or,
// when Stream is 0, piece by piece from Source into Buffer (BufferSize of at
// least ExpandInputMinimum bytes), for a stream that must be transformed
// before it is read.
struct ExpandInput {
    const unsigned char* Stream;
    uint32_t Length;
    ExpandSource Source;
    void* SourceContext;
    unsigned char* Buffer;
    uint32_t BufferSize;
};

// Where the output goes: Window (WindowSize of at least ExpandWindowMinimum
// bytes) fills up and each filled piece goes to Sink; the last ExpandHistory
// bytes stay in the window for the matches that follow. With Window2 (of the
// same size), the two windows take turns: once a piece has gone to the sink,
// the last ExpandHistory bytes are copied to the other window and the output
// goes on there, so that a piece stays as it is until the sink's call for
// the next piece has returned (or ExpandStream has), and the sink may hand
// it to another thread instead of copying it.
struct ExpandOutput {
    unsigned char* Window;
    uint32_t WindowSize;
    ExpandSink Sink;
    void* SinkContext;
    unsigned char* Window2;      // 0: one window
};

// Expands a stream whose output comes to exactly outSize bytes, handing all
// of it to the sink in order, in pieces of at most WindowSize bytes (none
// for an empty output). The same streams are valid
// as for ExpandBlock. ExpandDone, with *consumed (when given) as for
// ExpandBlock; ExpandInvalid for an invalid stream, ExpandStopped when the
// sink said stop. On a failure the sink may have had part of the output.
int ExpandStream(const ExpandInput* input, uint32_t outSize, const ExpandOutput* output, uint32_t* consumed = 0);

#endif
