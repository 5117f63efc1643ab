// Deltas on any bytes. The first byte picks the mode, the next two give the
// old file's length, then come the old file and the rest.
//   even: the rest is a delta. CheckDelta never reads outside it, and
//         ApplyDelta on an old file of the recorded size agrees with it:
//         sound exactly when the check is, and then the new size comes out.
//   odd:  the rest is a new file. The writer's delta turns the old file back
//         into it, exactly.
// The applier's buffers, the writer's two section models and the room for
// an old file of the recorded size live from one input to the next, and the
// new bytes are compared as they come instead of being gathered: an input
// costs its own work, not fresh megabytes (a delta of a few KB may make
// gigabytes).
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "archive/delta/apply_delta.h"
#include "archive/delta/delta_writer.h"
#include "archive/delta/section_model.h"
#include "fuzz/delta_io.h"
#include "fuzz/fuzz_check.h"

namespace {

DeltaBuffers* Buffers()
{
    static std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
    return buffers.get();
}

SectionModel* WriterModels()
{
    static std::unique_ptr<SectionModel[]> models(new SectionModel[2]);
    return models.get();
}

// The old file of the recorded size: the input's old bytes, then zeros, up
// to OldMost bytes, in storage kept from input to input (zeros but for the
// bytes of the input being run).
const size_t OldMost = 1u << 20;

struct SizedOld {
    unsigned char* Bytes;
    size_t Written;

    SizedOld(const unsigned char* bytes, size_t size) : Bytes(Room()), Written(size) { memcpy(Bytes, bytes, size); }
    ~SizedOld() { memset(Bytes, 0, Written); }

    static unsigned char* Room()
    {
        static std::unique_ptr<unsigned char[]> room(new unsigned char[OldMost]());
        return room.get();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input;
    if (!SplitInput(data, size, &input))
        return 0;
    const size_t oldLength = input.FirstSize, restLength = input.RestSize;
    const unsigned char* rest = input.Rest;
    Old old = { input.First, oldLength };
    if (input.Mode == 0) {
        // The rest copied, so that a read past its end is caught.
        std::vector<unsigned char> delta(rest, rest + restLength);
        int checked = CheckDelta(delta.data(), delta.size(), Buffers());
        DeltaHeader header;
        if (!ReadDeltaHeader(delta.data(), delta.size(), &header)) {
            FUZZ_CHECK(checked == DeltaBadHeader);
            return 0;
        }
        SizedOld sized(old.bytes, oldLength < OldMost ? oldLength : OldMost);
        Old recorded = { sized.Bytes, header.OldSize <= OldMost ? header.OldSize : 0 };
        NewBytes out = { 0, 0, 0 };
        int applied = ApplyDelta(delta.data(), delta.size(), recorded.size, ReadOld, &recorded, Buffers(), Compare, &out);
        if (header.OldSize != recorded.size) {
            // A code transform's record is read before the old file's size
            // is compared: an unsound one is the fault the check finds too.
            FUZZ_CHECK(applied == (checked == DeltaBadHeader ? DeltaBadHeader : DeltaOldSizeDiffers));
            return 0;
        }
        FUZZ_CHECK(applied == checked);
        if (applied == DeltaSound)
            FUZZ_CHECK(out.Count == header.NewSize);
        return 0;
    }
    DeltaInput in = {};
    in.Old = old.bytes;
    in.OldSize = oldLength;
    in.New = rest;
    in.NewSize = restLength;
    std::vector<unsigned char> delta;
    FUZZ_CHECK(MakeDelta(in, UINT64_MAX, CompressFast, WriterModels(), &delta));
    FUZZ_CHECK(CheckDelta(delta.data(), delta.size(), Buffers()) == DeltaSound);
    NewBytes out = { rest, restLength, 0 };
    FUZZ_CHECK(ApplyDelta(delta.data(), delta.size(), oldLength, ReadOld, &old, Buffers(), Compare, &out) == DeltaSound);
    FUZZ_CHECK(out.Count == restLength);
    return 0;
}
