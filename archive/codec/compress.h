// Encoder of the archive's compression format (the writer side of
// ExpandBlock): from one buffer into one buffer (CompressBlock), or from a
// source to a sink through bounded buffers (CompressStream), for inputs of
// any size.
#ifndef ARCHIVE_COMPRESS_H
#define ARCHIVE_COMPRESS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// How hard CompressBlock works. Every level writes a stream that ExpandBlock
// expands to exactly the input.
enum CompressLevel {
    CompressFast,        // greedy matches from a one-candidate hash table
    CompressDefault,     // a parse of least bits over a binary-tree match finder
    CompressMax          // the smallest stream the format can hold: every parse weighed
                         // (slow; about 30 bytes of memory per input byte)
};

// Called now and then while CompressBlock runs, with the input bytes done so
// far and the total; last with done == total.
typedef void (*CompressProgressFunction)(size_t done, size_t total, void* context);

// Compresses size bytes of data into one stream that ExpandBlock expands to
// exactly those bytes: literals, 2-byte short matches (distance up to 2303),
// 3- to 282-byte long matches (distance up to 8192), the end marker, and
// nothing behind it. Throws std::length_error for inputs of 4 GiB and more,
// which the stream's consumers cannot size.
std::vector<unsigned char> CompressBlock(const unsigned char* data, size_t size,
                                         CompressLevel level = CompressDefault,
                                         CompressProgressFunction progress = 0, void* context = 0);
std::vector<unsigned char> CompressBlock(const unsigned char* data, size_t size,
                                         CompressProgressFunction progress, void* context);

// ---- Compression through bounded buffers ----------------------------------------

// Puts up to room further input bytes at to and returns how many; 0 when
// there are no more (before `size` bytes, a failure).
typedef uint32_t (*CompressSource)(void* context, unsigned char* to, uint32_t room);

// Takes the next length bytes of the stream, in order. 1 to go on, 0 to stop.
typedef int (*CompressSink)(void* context, const unsigned char* bytes, uint32_t length);

// Results of CompressStream.
enum { CompressShortInput = 0, CompressDone = 1, CompressStopped = -1 };

// Input bytes a CompressStream piece holds; the stream goes to the sink in
// pieces of about that size.
const uint32_t CompressPiece = 4u << 20;

// Compresses exactly size bytes taken from source into one stream that
// ExpandBlock expands to those bytes, handed to sink in order, using about
// 10 MiB at the fast and default levels, 45 MiB at the maximum one, whatever
// the size. Fast and default write exactly CompressBlock's stream; the
// maximum level weighs every parse within each MiB of input, so that its
// stream may be a few bits per MiB longer than CompressBlock's. CompressDone
// with *streamLength (when given) the stream's length; CompressShortInput
// when the source ended before size bytes; CompressStopped when the sink
// said stop (the sink may have had part of the stream). Throws
// std::length_error for a size of 4 GiB and more.
int CompressStream(uint32_t size, CompressSource source, void* sourceContext, CompressSink sink, void* sinkContext,
                   CompressLevel level = CompressDefault, CompressProgressFunction progress = 0, void* context = 0,
                   uint64_t* streamLength = 0);

#endif
