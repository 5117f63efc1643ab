#include "archive/codec/compress.h"

#include <stdint.h>
#include <string.h>

#include <stdexcept>

#include "archive/codec/compress_levels.h"

namespace {

// Positions the maximum level parses at once in CompressStream: about 30
// bytes of memory each.
const uint32_t MaxStreamBlock = 1u << 20;

// One level's state, whichever level it is.
struct Encoder {
    CompressLevel level;
    GreedyState greedy;
    OptimalState optimal;
};

void StartEncoder(Encoder& e, CompressLevel level, uint32_t exhaustiveBlock)
{
    e.level = level;
    if (level == CompressFast)
        StartGreedy(e.greedy);
    else
        StartOptimal(e.optimal, level == CompressMax, level == CompressMax ? exhaustiveBlock : 0);
}

uint32_t Encode(Encoder& e, StreamWriter& w, const unsigned char* data, uint32_t pos, uint32_t available, bool final,
                const ProgressSink& progress)
{
    if (e.level == CompressFast)
        return GreedyCode(e.greedy, w, data, pos, available, final, progress);
    return OptimalCode(e.optimal, w, data, pos, available, final, progress);
}

void Rebase(Encoder& e, uint32_t delta)
{
    if (e.level == CompressFast)
        RebaseGreedy(e.greedy, delta);
    else
        RebaseOptimal(e.optimal, delta);
}

void CheckSize(uint64_t size, const char* function)
{
    if (size >= 0xFFFFFFFFu)
        throw std::length_error(std::string(function) + ": input of 4 GiB or more");
}

} // namespace

std::vector<unsigned char> CompressBlock(const unsigned char* data, size_t size,
                                         CompressProgressFunction progress, void* context)
{
    return CompressBlock(data, size, CompressDefault, progress, context);
}

std::vector<unsigned char> CompressBlock(const unsigned char* data, size_t size, CompressLevel level,
                                         CompressProgressFunction progress, void* context)
{
    CheckSize(size, "CompressBlock");
    ProgressSink sink = { progress, context, 0, size };
    // The whole input is one piece; the maximum level parses it at once.
    Encoder e;
    StartEncoder(e, level, size ? (uint32_t)size : 1);
    StreamWriter w;
    StartStream(w, size);
    Encode(e, w, data, 0, (uint32_t)size, true, sink);
    if (progress)
        progress(size, size, context);
    return FinishStream(w);
}

int CompressStream(uint32_t size, CompressSource source, void* sourceContext, CompressSink sink, void* sinkContext,
                   CompressLevel level, CompressProgressFunction progress, void* context, uint64_t* streamLength)
{
    CheckSize(size, "CompressStream");
    // The window: the history that matches reach back into (kept in whole
    // rebase units), then a piece of input and its lookahead.
    // An input that fits whole takes only its own size.
    const uint32_t keep = LongDistanceMax + EncoderRebaseUnit;
    const uint32_t full = keep + CompressPiece + EncoderLookahead;
    std::vector<unsigned char> window(size < full ? (size ? size : 1) : full);
    Encoder e;
    StartEncoder(e, level, MaxStreamBlock);
    StreamWriter w;
    StartStream(w, window.size() + 256);

    uint64_t written = 0;
    uint32_t taken = 0;        // input bytes read so far
    uint32_t filled = 0;       // of them in the window
    uint32_t pos = 0;          // next to code, in the window
    ProgressSink report = { progress, context, 0, size };
    for (;;) {
        while (filled < window.size() && taken < size) {
            uint32_t room = (uint32_t)window.size() - filled;
            if (room > size - taken)
                room = size - taken;
            uint32_t got = source(sourceContext, window.data() + filled, room);
            if (got == 0 || got > room)
                return CompressShortInput;
            filled += got;
            taken += got;
        }
        const bool final = taken == size;
        pos = Encode(e, w, window.data(), pos, filled, final, report);
        if (final)
            EndStream(w);
        size_t finished = final ? (size_t)(w.at - w.buffer.data()) : FinishedLength(w);
        if (finished) {
            if (!sink(sinkContext, w.buffer.data(), (uint32_t)finished))
                return CompressStopped;
            written += finished;
        }
        if (final)
            break;
        DropFinished(w);
        // Drop what no match reaches any more.
        if (pos > keep) {
            uint32_t delta = (pos - LongDistanceMax) / EncoderRebaseUnit * EncoderRebaseUnit;
            memmove(window.data(), window.data() + delta, filled - delta);
            filled -= delta;
            pos -= delta;
            report.base += delta;
            Rebase(e, delta);
        }
    }
    if (progress)
        progress(size, size, context);
    if (streamLength)
        *streamLength = written;
    return CompressDone;
}
