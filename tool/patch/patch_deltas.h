// make-patch's choice for each changed file: its whole entry, deltas from
// its old versions, or both, whichever the player downloads least of.
#ifndef TOOL_PATCH_PATCH_DELTAS_H
#define TOOL_PATCH_PATCH_DELTAS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/codec/compress.h"
#include "tool/command.h"
#include "tool/patch/game_folders.h"

struct PatchOptions {
    bool Deltas = true;            // --no-delta turns them off
    bool FullFallback = false;     // the whole entry beside the deltas
    CompressLevel Level = CompressDefault;
};

struct FilePlan {
    uint64_t FullSize = 0;               // what its whole entry takes (stored or compressed)
    bool Full = true;                    // the whole entry goes into the patch
    std::vector<MemoryEntry> Deltas;     // "?N?name", one per distinct old content
    uint64_t DeltaBytes = 0;
    size_t CodeDeltas = 0;               // of the deltas, those with the program's code rewritten
    std::string Why;                     // why it has no deltas, for the report ("" when it has)
};

// Weighs the file: one delta per distinct old content, made only while all
// of them together stay smaller than the whole entry; a file that some old
// version lacks gets deltas only with FullFallback. Throws ToolError when a
// file cannot be read.
FilePlan PlanFile(const ChangedFile& file, const PatchOptions& options);

#endif
