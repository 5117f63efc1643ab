/*
 * Weighs a changed file's whole entry against deltas from its old versions. PlanFile first
 * measures the whole entry by compressing it into a counter, then makes the deltas one after
 * another, each within the room that the earlier ones left. It is all or nothing: when one delta
 * does not fit, those already made are dropped and the whole entry goes alone.
 */
#include "tool/patch/patch_deltas.h"

#include <string.h>

#include <memory>

#include "archive/delta/delta_writer.h"
#include "tool/patch/code_deltas.h"
#include "archive/format/sha256.h"
#include "tool/files.h"
#include "tool/mapped_file.h"

namespace {

struct Counted {
    const MappedFile* File;
    uint64_t Read;
    uint64_t Written;
};

uint32_t ReadMapped(void* context, unsigned char* to, uint32_t room)
{
    Counted* c = static_cast<Counted*>(context);
    uint64_t left = c->File->Size - c->Read;
    // The comparison is made in 64 bits before the cast, so a large remainder is not cut short; at
    // the end it gives 0.
    uint32_t n = left < room ? (uint32_t)left : room;
    memcpy(to, c->File->Data + c->Read, n);
    c->Read += n;
    return n;
}

int CountStream(void* context, const unsigned char*, uint32_t length)
{
    static_cast<Counted*>(context)->Written += length;
    return 1;
}

// What the file's whole entry takes: compressed where that is smaller, as
// pack stores it.
uint64_t FullEntrySize(const MappedFile& file, CompressLevel level)
{
    // CompressStream is given a 32-bit size, so files of 4,294,967,295 bytes or more are weighed
    // as stored.
    if (file.Size >= 0xFFFFFFFFu)
        return file.Size;
    Counted c = { &file, 0, 0 };
    CompressStream((uint32_t)file.Size, ReadMapped, &c, CountStream, &c, level);
    return c.Written < file.Size ? c.Written : file.Size;
}

void Digest(const MappedFile& file, unsigned char digest[32])
{
    Sha256Of(file.Data, file.Size, digest);
}

} // namespace

// The plan starts with Full set, so each early return leaves the whole entry in the patch.
FilePlan PlanFile(const ChangedFile& file, const PatchOptions& options)
{
    FilePlan plan;
    std::shared_ptr<const MappedFile> now = MapWholeFile(file.New->File.u8string());
    plan.FullSize = FullEntrySize(*now, options.Level);
    if (file.IsNew)
        return plan;
    if (!options.Deltas) {
        plan.Why = "--no-delta";
        return plan;
    }
    if (file.Olds.empty() || (file.MissingSomewhere && !options.FullFallback)) {
        plan.Why = "an old version lacks it";
        return plan;
    }
    DeltaInput in = {};
    in.New = now->Data;
    in.NewSize = now->Size;
    Digest(*now, in.NewDigest);
    const uint64_t newTime = LastWriteTime(file.New->File);
    for (size_t k = 0; k < file.Olds.size(); k++) {
        std::shared_ptr<const MappedFile> old = MapWholeFile(file.Olds[k]->File.u8string());
        in.Old = old->Data;
        in.OldSize = old->Size;
        Digest(*old, in.OldDigest);
        // With FullSize 1000 and 400 bytes of deltas the room is 599, which keeps the sum at 999
        // or less. The comparison keeps the subtraction from wrapping below zero.
        uint64_t room = plan.FullSize > plan.DeltaBytes + 1 ? plan.FullSize - plan.DeltaBytes - 1 : 0;
        MemoryEntry entry;
        entry.Name = "?" + std::to_string(file.OldVersions[k]) + "?" + file.New->Name;
        entry.Timestamp = newTime;
        bool transformed;
        if (!MakeFileDelta(in, room, options.Level, &entry.Contents, &transformed)) {
            plan.Deltas.clear();
            plan.DeltaBytes = 0;
            plan.Why = "no delta smaller";
            return plan;
        }
        plan.DeltaBytes += entry.Contents.size();
        plan.CodeDeltas += transformed;
        plan.Deltas.push_back(std::move(entry));
    }
    plan.Full = options.FullFallback;
    return plan;
}
