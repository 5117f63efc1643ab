// The delta benchmark's measure of our side: the delta from OLD to NEW at
// the default level (with the code transform where make-patch uses it),
// the file's whole entry, and what make-patch ships (the smaller of the
// two), with the time each took, and the time the delta takes to apply in
// memory (checked to give NEW).
// Usage: delta_size OLD NEW
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "archive/codec/compress.h"
#include "archive/delta/apply_delta.h"
#include "archive/delta/delta_writer.h"
#include "tool/patch/code_deltas.h"

namespace {

std::vector<unsigned char> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: delta_size OLD NEW\n");
        return 2;
    }
    std::vector<unsigned char> old = ReadFile(argv[1]), now = ReadFile(argv[2]);
    auto start = std::chrono::steady_clock::now();
    std::vector<unsigned char> full = CompressBlock(now.data(), now.size(), CompressDefault);
    size_t fullSize = full.size() < now.size() ? full.size() : now.size();
    double fullTime = Since(start);
    DeltaInput in = {};
    in.Old = old.data();
    in.OldSize = old.size();
    in.New = now.data();
    in.NewSize = now.size();
    std::vector<unsigned char> delta;
    start = std::chrono::steady_clock::now();
    bool transformed = false;
    bool made = MakeFileDelta(in, UINT64_MAX, CompressDefault, &delta, &transformed);
    double deltaTime = Since(start);
    size_t shipped = made && delta.size() < fullSize ? delta.size() : fullSize;
    // The plain delta beside it, where the code transform was kept.
    std::vector<unsigned char> plain;
    if (transformed)
        MakeDelta(in, UINT64_MAX, CompressDefault, &plain);
    else
        plain = delta;
    double applyTime = 0;
    if (made) {
        std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
        std::vector<unsigned char> back;
        auto readOld = [](void* context, uint64_t offset, unsigned char* to, uint32_t length) {
            memcpy(to, static_cast<std::vector<unsigned char>*>(context)->data() + offset, length);
            return 1;
        };
        auto sink = [](void* context, const unsigned char* bytes, uint32_t length) {
            std::vector<unsigned char>* to = static_cast<std::vector<unsigned char>*>(context);
            to->insert(to->end(), bytes, bytes + length);
            return 1;
        };
        start = std::chrono::steady_clock::now();
        int fault = ApplyDelta(delta.data(), delta.size(), old.size(), readOld, &old, buffers.get(), sink, &back);
        applyTime = Since(start);
        if (fault != DeltaSound || back != now) {
            fprintf(stderr, "delta_size: the delta does not give NEW back (%s)\n", DeltaFaultText(fault));
            return 1;
        }
    }
    printf("delta %zu full %zu shipped %zu delta_s %.2f full_s %.2f code %d plain %zu apply_s %.3f\n",
           made ? delta.size() : 0, fullSize, shipped, deltaTime, fullTime, transformed ? 1 : 0, plain.size(),
           applyTime);
    return 0;
}
