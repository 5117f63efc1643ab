// Compress, then expand: any input comes back exactly, the stream ends with
// its end marker and nothing behind it, and keeps within the bound that
// readers check before they allocate. The first byte picks the level (the
// slow max level takes the first 2 KiB only); the rest is the input.
#include <stdint.h>

#include <algorithm>

#include "archive/codec/compress.h"
#include "archive/codec/expand.h"
#include "archive/codec/expansion_size.h"
#include "archive/format/layout.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const CompressLevel levels[3] = { CompressFast, CompressDefault, CompressMax };
    CompressLevel level = levels[data[0] % 3];
    data++;
    size--;
    if (level == CompressMax && size > 2048)
        size = 2048;
    std::vector<unsigned char> stream = CompressBlock(data, size, level);
    FUZZ_CHECK(ExpansionPossible((uint32_t)stream.size(), size));
    uint64_t measured = 0;
    FUZZ_CHECK(MeasureExpansion(stream.data(), (uint32_t)stream.size(), size, &measured) == 1);
    FUZZ_CHECK(measured == size);
    std::vector<unsigned char> out(size);
    uint32_t consumed = 0;
    FUZZ_CHECK(ExpandBlock(out.data(), (uint32_t)size, stream.data(), (uint32_t)stream.size(), &consumed) == 1);
    FUZZ_CHECK(consumed == stream.size());
    FUZZ_CHECK(std::equal(out.begin(), out.end(), data));
    return 0;
}
