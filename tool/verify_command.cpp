// qz2 verify: the header, every bound, the digests where the archive carries
// them, every entry expanded to exactly its size, and every name one that
// extract and the updater take (extract on this host: a name too long for
// its file system is reported too). Exit code 0 only when all is well: what
// verifies, extracts.
#include <stdio.h>

#include <filesystem>

#include "archive/format/layout.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/patch/delta_entries.h"
#include "tool/names.h"
#include "tool/options.h"
#include "tool/progress.h"

namespace fs = std::filesystem;

int VerifyCommand(const Arguments& arguments)
{
    if (ReadCommandLine(arguments, {}).Operands.size() != 1)
        throw UsageError("wants one archive");
    const std::string& path = arguments[0];
    ArchiveView archive;
    try {
        archive = LoadArchive(path);
    } catch (const ToolError& e) {
        printf("%s\n%s: damaged\n", e.what(), path.c_str());
        return 1;
    }

    size_t problems = 0;
    uint64_t total = 0, done = 0;
    for (const ArchiveEntry& e : archive.Entries)
        total += EntryExpandedSize(&e);
    {
        Progress progress("verifying " + path);
        for (size_t i = 0; i < archive.Entries.size(); i++) {
            bool damaged = false;
            std::string file = archive.Entries[i].Name;
            bool delta = DeltaEntryOf(archive, i, &file) >= 0;
            try {
                fs::path target = ExtractPathFor(".", file);
                if (!HostCanHoldName(target.filename()))
                    throw ToolError(HostNameTooLong(file, target.filename()));
            } catch (const ToolError& e) {
                printf("%s\n", e.what());
                damaged = true;
            }
            try {
                CheckEntry(archive, i);
            } catch (const ToolError& e) {
                printf("%s\n", e.what());
                damaged = true;
            }
            DeltaHeader header;
            std::string problem = delta && !damaged ? DeltaEntryProblem(archive, i, &header) : "";
            if (!problem.empty()) {
                printf("%s\n", problem.c_str());
                damaged = true;
            }
            problems += damaged;
            done += EntryExpandedSize(&archive.Entries[i]);
            progress.Update(done, total);
        }
    }
    std::vector<long> shadow = ShadowingEntries(archive);
    for (size_t i = 0; i < shadow.size(); i++)
        if (shadow[i] >= 0)
            printf("note: entry %zu \"%s\" has the name of entry %ld without regard to case; the updater finds "
                   "only that one\n",
                   i + 1, DisplayName(archive.Entries[i].Name).c_str(), shadow[i] + 1);
    if (problems) {
        printf("%s: %zu of %zu entries damaged or unusable\n", path.c_str(), problems, archive.Entries.size());
        return 1;
    }
    printf("%s: ok, %zu entr%s%s\n", path.c_str(), archive.Entries.size(), archive.Entries.size() == 1 ? "y" : "ies",
           archive.HasDigests ? ", digests match" : " (no digests to check)");
    return 0;
}
