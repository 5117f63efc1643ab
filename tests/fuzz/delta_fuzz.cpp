// Deltas on any bytes. The first byte picks the mode, the next two give the
// old file's length, then come the old file and the rest.
//   even: the rest is a delta. CheckDelta never reads outside it, and
//         ApplyDelta on an old file of the recorded size agrees with it:
//         sound exactly when the check is, and then the new size comes out.
//   odd:  the rest is a new file. The writer's delta turns the old file back
//         into it, exactly.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "archive/delta/apply_delta.h"
#include "archive/delta/delta_writer.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Old {
    const unsigned char* bytes;
    uint64_t size;
};

int ReadOld(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    const Old* old = static_cast<const Old*>(context);
    FUZZ_CHECK(offset <= old->size && length <= old->size - offset);
    memcpy(to, old->bytes + offset, length);
    return 1;
}

int Collect(void* context, const unsigned char* bytes, uint32_t length)
{
    std::vector<unsigned char>* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return 1;
}

DeltaBuffers* Buffers()
{
    static std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
    return buffers.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    int mode = data[0] & 1;
    size_t oldLength = data[1] | (size_t)data[2] << 8;
    data += 3;
    size -= 3;
    if (oldLength > size)
        oldLength = size;
    Old old = { data, oldLength };
    const unsigned char* rest = data + oldLength;
    size_t restLength = size - oldLength;
    std::vector<unsigned char> out;
    if (mode == 0) {
        // The rest copied, so that a read past its end is caught.
        std::vector<unsigned char> delta(rest, rest + restLength);
        int checked = CheckDelta(delta.data(), delta.size(), Buffers());
        DeltaHeader header;
        if (!ReadDeltaHeader(delta.data(), delta.size(), &header)) {
            FUZZ_CHECK(checked == DeltaBadHeader);
            return 0;
        }
        std::vector<unsigned char> sized(old.bytes, old.bytes + oldLength);
        sized.resize(header.OldSize <= 1u << 20 ? (size_t)header.OldSize : 0);
        Old recorded = { sized.data(), sized.size() };
        int applied = ApplyDelta(delta.data(), delta.size(), sized.size(), ReadOld, &recorded, Buffers(), Collect, &out);
        if (header.OldSize != sized.size()) {
            FUZZ_CHECK(applied == DeltaOldSizeDiffers);
            return 0;
        }
        FUZZ_CHECK(applied == checked);
        if (applied == DeltaSound)
            FUZZ_CHECK(out.size() == header.NewSize);
        return 0;
    }
    DeltaInput in = {};
    in.Old = old.bytes;
    in.OldSize = oldLength;
    in.New = rest;
    in.NewSize = restLength;
    std::vector<unsigned char> delta;
    FUZZ_CHECK(MakeDelta(in, UINT64_MAX, CompressFast, &delta));
    FUZZ_CHECK(CheckDelta(delta.data(), delta.size(), Buffers()) == DeltaSound);
    FUZZ_CHECK(ApplyDelta(delta.data(), delta.size(), oldLength, ReadOld, &old, Buffers(), Collect, &out) == DeltaSound);
    FUZZ_CHECK(out.size() == restLength && (restLength == 0 || memcmp(out.data(), rest, restLength) == 0));
    return 0;
}
