// qz2 verify: the header, every bound, the digests where the archive carries
// them, every entry expanded to exactly its size, and every name one that
// extract and the updater take (extract on this host: a name too long for
// its file system is reported too). A delta's own form is checked; what it
// makes only with --old, the old game folder: each file's delta is applied
// to its old file there, as extract --old finds it, and the result checked
// against the new file's SHA-256, with nothing written. Exit code 0 only
// when all is well: what verifies, extracts.
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/format/layout.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/patch/delta_entries.h"
#include "tool/names.h"
#include "tool/options.h"
#include "tool/progress.h"

namespace fs = std::filesystem;

namespace {

// The deltas of one file (key) against its old file in oldFolder, found as
// extract --old finds it: the delta whose old version it holds is applied
// and what it makes checked against the new file's SHA-256, with nothing
// written. Prints what is wrong, naming the entries, and returns the number
// of entries found wrong: the delta applied when what it makes is not the
// new file, all of them (but those reported damaged already) when the old
// file is missing or of none of their versions, unless the archive holds
// the whole file too, which extract writes in its place (a note says so).
// *made: whether the file came out right (or the old file already is it).
size_t CheckDeltasOnOldFile(const ArchiveView& archive, const std::u32string& key, const std::vector<size_t>& entries,
                            const std::vector<bool>& damaged, const fs::path& oldFolder, bool* made)
{
    *made = false;
    std::vector<size_t> sound;
    std::string named;
    for (size_t i : entries) {
        if (!damaged[i])
            sound.push_back(i);
        named += std::string(named.empty() ? "" : ", ") + "\"" + DisplayName(archive.Entries[i].Name) + "\"";
    }
    if (sound.empty())
        return 0;
    std::string name;
    DeltaEntryOf(archive, entries[0], &name);
    std::string shown = archive.Path + ": " + (entries.size() == 1 ? "entry " : "entries ") + named;
    bool whole = FindEntry(archive, key) >= 0;
    try {
        fs::path oldFile = OldFileFor(archive, oldFolder, key, name);
        OldVersionMatch match;
        std::string wrong;
        std::error_code ec;
        if (!fs::is_regular_file(oldFile, ec))
            wrong = "no old file " + ShownPath(oldFile) + " to apply to";
        else if (!MatchOldVersion(archive, sound, oldFile, &match))
            wrong = ShownPath(oldFile) + " is none of the versions that " + (sound.size() == 1 ? "it was" : "they were") +
                    " made from";
        if (!wrong.empty() && whole) {
            printf("note: %s: %s; extract writes the whole entry in its place\n", shown.c_str(), wrong.c_str());
            return 0;
        }
        if (!wrong.empty()) {
            printf("%s: %s\n", shown.c_str(), wrong.c_str());
            return sound.size();
        }
        if (!match.AlreadyNew)
            ApplyDeltaEntry(archive, match.Delta, oldFile, [](const unsigned char*, size_t) {});
    } catch (const ToolError& e) {
        printf("%s\n", e.what());
        return 1;
    }
    *made = true;
    return 0;
}

} // namespace

int VerifyCommand(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, { { "--old", "a folder" } });
    if (line.Operands.size() != 1)
        throw UsageError("wants one archive");
    const std::string& path = line.Operands[0];
    const fs::path oldFolder = fs::u8path(OptionValue(line, "--old"));
    std::error_code ec;
    if (!oldFolder.empty() && !fs::is_directory(oldFolder, ec))
        throw ToolError(ShownPath(oldFolder) + ": no such folder");
    ArchiveView archive;
    try {
        archive = LoadArchive(path);
    } catch (const ToolError& e) {
        printf("%s\n%s: damaged\n", e.what(), path.c_str());
        return 1;
    }

    size_t problems = 0;
    std::vector<bool> damaged(archive.Entries.size());
    uint64_t total = 0, done = 0;
    for (const ArchiveEntry& e : archive.Entries)
        total += EntryExpandedSize(&e);
    {
        Progress progress("verifying " + path);
        for (size_t i = 0; i < archive.Entries.size(); i++) {
            bool bad = false;
            std::string file = archive.Entries[i].Name;
            bool delta = DeltaEntryOf(archive, i, &file) >= 0;
            try {
                fs::path target = ExtractPathFor(".", file);
                if (!HostCanHoldName(target.filename()))
                    throw ToolError(HostNameTooLong(file, target.filename()));
            } catch (const ToolError& e) {
                printf("%s\n", e.what());
                bad = true;
            }
            try {
                CheckEntry(archive, i);
            } catch (const ToolError& e) {
                printf("%s\n", e.what());
                bad = true;
            }
            DeltaHeader header;
            std::string problem = delta && !bad ? DeltaEntryProblem(archive, i, &header) : "";
            if (!problem.empty()) {
                printf("%s\n", problem.c_str());
                bad = true;
            }
            damaged[i] = bad;
            problems += bad;
            done += EntryExpandedSize(&archive.Entries[i]);
            progress.Update(done, total);
        }
    }
    DeltasByName deltas = FindDeltas(archive);
    size_t deltaEntries = 0, made = 0;
    for (const auto& d : deltas)
        deltaEntries += d.second.size();
    if (!oldFolder.empty()) {
        Progress progress("applying the deltas of " + path + " to " + ShownPath(oldFolder));
        size_t checked = 0;
        for (const auto& d : deltas) {
            bool right = false;
            problems += CheckDeltasOnOldFile(archive, d.first, d.second, damaged, oldFolder, &right);
            made += right;
            progress.Update(++checked, deltas.size());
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
    if (deltaEntries && oldFolder.empty())
        printf("note: what the %zu delta entr%s make%s is not checked: that needs the old files (verify --old "
               "OLD_GAME_DIR)\n",
               deltaEntries, deltaEntries == 1 ? "y" : "ies", deltaEntries == 1 ? "s" : "");
    printf("%s: ok, %zu entr%s%s", path.c_str(), archive.Entries.size(), archive.Entries.size() == 1 ? "y" : "ies",
           archive.HasDigests ? ", digests match" : " (no digests to check)");
    if (!oldFolder.empty())
        printf(", %zu file%s made right from %s", made, made == 1 ? "" : "s", ShownPath(oldFolder).c_str());
    printf("\n");
    return 0;
}
