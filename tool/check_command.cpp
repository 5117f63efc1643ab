// qz2 check: what the updater would refuse or trip on in an update, found
// before a player runs it: in an archive, a bound updater, or a folder as
// qz2 pack would pack it.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/options.h"
#include "tool/pack_inputs.h"
#include "tool/script/script_check.h"

namespace fs = std::filesystem;

namespace {

// The script and the texts are read whole; an entry larger than this is
// not one of them.
const uint64_t LargestText = 16u << 20;

std::vector<ScriptFinding> CheckArchive(const std::string& path)
{
    ArchiveView archive = LoadArchive(path);
    UpdateContents update;
    // Names are added in directory order, so that one index serves both update.Entries and
    // archive.Entries. strnlen keeps the read within the fixed name field.
    for (const ArchiveEntry& e : archive.Entries)
        update.Entries.push_back(std::string(e.Name, strnlen(e.Name, sizeof e.Name)));
    std::vector<ScriptFinding> unreadable;
    // Failures become findings instead of exceptions, so one bad entry does not end the whole
    // check. The callback holds references to locals and may be called only while this function
    // runs.
    update.Read = [&](size_t i, std::vector<unsigned char>* contents) {
        const std::string name = update.Entries[i];
        // Judged by the size the directory claims, before anything is read: exactly 16 MiB passes,
        // one byte more does not.
        if (ReadLE32(archive.Entries[i].ExpandedSize) > LargestText) {
            unreadable.push_back({ true, name, 0, "larger than a text may be" });
            return false;
        }
        // Pieces are appended below, so whatever the caller's vector held must go first. After a
        // failure it may hold part of an entry.
        contents->clear();
        try {
            ReadEntryPieces(archive, i, [&](const unsigned char* bytes, size_t length) {
                contents->insert(contents->end(), bytes, bytes + length);
            });
        } catch (const ToolError& e) {
            unreadable.push_back({ true, name, 0, std::string("cannot be read: ") + e.what() });
            return false;
        }
        return true;
    };
    // Runs before unreadable is appended, because the callback fills that list during this call.
    std::vector<ScriptFinding> findings = CheckUpdateScript(update);
    findings.insert(findings.end(), unreadable.begin(), unreadable.end());
    return findings;
}

} // namespace

int CheckCommand(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, { { "--utf8-texts", 0 }, { "--follow-links", 0 } });
    if (line.Operands.size() > 1)
        throw UsageError("wants one archive, bound updater or folder");
    if (line.Operands.empty())
        throw UsageError("wants the archive, bound updater or folder to check");
    const std::string target = line.Operands[0];
    const bool utf8 = HasOption(line, "--utf8-texts"), followLinks = HasOption(line, "--follow-links");

    std::vector<ScriptFinding> findings;
    std::error_code ec;
    // With an error code this does not throw: a path that does not exist counts as no folder, and
    // LoadArchive then deals with it.
    if (fs::is_directory(fs::u8path(target), ec)) {
        std::vector<PackInput> files = CollectInputs({ target }, followLinks);
        RefuseEqualNames(files);
        findings = CheckPackInputs(files, ConvertTexts(files, utf8));
    } else {
        findings = CheckArchive(target);
    }
    size_t errors = 0, warnings = 0;
    for (const ScriptFinding& f : findings) {
        printf("%s\n", FormatFinding(f).c_str());
        (f.Error ? errors : warnings)++;
    }
    printf("%s: %zu error%s, %zu warning%s\n", target.c_str(), errors, errors == 1 ? "" : "s", warnings,
           warnings == 1 ? "" : "s");
    // Warnings alone still give exit status 0.
    return errors ? 1 : 0;
}
