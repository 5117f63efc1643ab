// ExpandBlock and MeasureExpansion against the plain reference decoder on
// any stream. The first byte chooses the output size given to ExpandBlock:
// even, exactly what the reference produced; odd, the next two bytes.
#include <stdint.h>

#include <string.h>

#include "archive/codec/expand.h"
#include "archive/codec/expansion_size.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const unsigned char* stream = data + 3;
    const uint32_t length = (uint32_t)(size - 3);
    const size_t limit = 1 << 22;
    ReferenceResult reference = ReferenceDecoder(stream, length, limit).Run();

    uint32_t outSize = (data[0] & 1) ? (uint32_t)(data[1] | data[2] << 8) : (uint32_t)reference.Output.size();
    std::vector<unsigned char> out(outSize);
    uint32_t consumed = 0;
    int ok = ExpandBlock(out.data(), outSize, stream, length, &consumed);
    const bool expected = reference.Valid && reference.Output.size() == outSize;
    FUZZ_CHECK(ok == (expected ? 1 : 0));
    if (ok) {
        FUZZ_CHECK(out == reference.Output);
        FUZZ_CHECK(consumed == reference.Consumed);
    }

    // The measure agrees with the reference, also when the limit cuts it.
    uint64_t measured = 0;
    int valid = MeasureExpansion(stream, length, limit, &measured);
    FUZZ_CHECK(valid == (reference.Valid ? 1 : 0));
    if (valid) {
        FUZZ_CHECK(measured == reference.Output.size());
        if (measured > 0)
            FUZZ_CHECK(MeasureExpansion(stream, length, measured - 1, &measured) == 0);
    }
    return 0;
}
