// Expansion through a bounded window: the output never needs to fit in
// memory whole, and the stream may come in pieces.
#include "archive/codec/expand.h"

#include "archive/codec/expand_state.h"

int ExpandStream(const ExpandInput* input, uint32_t outSize, const ExpandOutput* output, uint32_t* consumed)
{
    // Slide needs more than ExpandHistory (8192) bytes written. In the smallest window, 12288
    // bytes, it runs with at most 328 free, so at least 11960 are.
    if (output->WindowSize < ExpandWindowMinimum || !output->Sink)
        return ExpandInvalid;
    ExpandState s;
    if (input->Stream) {
        BeginExpandFromMemory(s, input->Stream, input->Length);
    } else {
        if (!input->Source || input->BufferSize < ExpandInputMinimum)
            return ExpandInvalid;
        // Nothing is unread yet, so RunExpansion calls RefillStream before it reads the first
        // token.
        s.in = s.end = input->Buffer;
        s.supplied = 0;
        s.source = input->Source;
        s.sourceContext = input->SourceContext;
        s.input = input->Buffer;
        s.inputSize = input->BufferSize;
        s.sourceDone = 0;
    }
    s.start = s.op = s.pending = output->Window;
    s.limit = output->Window + output->WindowSize;
    s.other = output->Window2;
    s.moved = 0;
    s.outSize = outSize;
    s.sink = output->Sink;
    s.sinkContext = output->SinkContext;

    int result = RunExpansion(s);
    if (result != ExpandDone)
        return result;
    // Only an empty output leaves op at pending, since Slide runs just when more output is due. If
    // the sink refuses this last piece, *consumed stays unset.
    if (s.op > s.pending && !s.sink(s.sinkContext, s.pending, (uint32_t)(s.op - s.pending)))
        return ExpandStopped;
    if (consumed)
        *consumed = ExpandConsumed(s);
    return ExpandDone;
}
