// Deltas of programs on any bytes. The first byte picks the mode, the next
// two give the first file's length, then come the first file and the rest.
//   even: the two files are an old and a new program: where make-patch finds
//         a code transform, it gives the new file back through both passes,
//         and make-patch's delta turns the old file into the new one.
//   odd:  the rest is a code transform's record for a new file of the first
//         file's bytes: a record that ReadCodeTransform takes turns those
//         bytes into others and back whole, in 1 MiB blocks.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/delta/apply_delta.h"
#include "fuzz/delta_io.h"
#include "fuzz/fuzz_check.h"
#include "tool/patch/code_deltas.h"

namespace {

// Both passes over bytes, block by block; they must come back whole.
void RoundTrip(CodeTransform* t, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> work(bytes);
    for (int inverse = 0; inverse < 2; inverse++)
        for (uint64_t at = 0; at < work.size(); at += DeltaBlockSize)
            TransformCode(t, at, work.data() + at, (uint32_t)std::min<uint64_t>(DeltaBlockSize, work.size() - at),
                          inverse);
    FUZZ_CHECK(work == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<CodeTransform> transform(new CodeTransform);
    static std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
    FuzzInput input;
    if (!SplitInput(data, size, &input))
        return 0;
    const std::vector<unsigned char> first(input.First, input.First + input.FirstSize),
        rest(input.Rest, input.Rest + input.RestSize);
    if (input.Mode == 1) {
        if (ReadCodeTransform(rest.data(), rest.size(), first.size(), transform.get()))
            RoundTrip(transform.get(), first);
        return 0;
    }
    if (FindCodeTransform(first.data(), first.size(), rest.data(), rest.size(), transform.get()))
        RoundTrip(transform.get(), rest);
    DeltaInput in = {};
    in.Old = first.data();
    in.OldSize = first.size();
    in.New = rest.data();
    in.NewSize = rest.size();
    std::vector<unsigned char> delta;
    bool transformed;
    FUZZ_CHECK(MakeFileDelta(in, UINT64_MAX, CompressFast, &delta, &transformed));
    Old old = { first.data(), first.size() };
    NewBytes out = { rest.data(), rest.size(), 0 };
    FUZZ_CHECK(ApplyDelta(delta.data(), delta.size(), first.size(), ReadOld, &old, buffers.get(), Compare, &out) ==
               DeltaSound);
    FUZZ_CHECK(out.Count == rest.size());
    return 0;
}
