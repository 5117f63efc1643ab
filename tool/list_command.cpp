// qz2 list: the directory of an archive or of a bound updater's payload.
#include <stdio.h>

#include "archive/format/layout.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/patch/delta_entries.h"
#include "tool/files.h"
#include "tool/names.h"
#include "tool/options.h"

namespace {

std::string DirectoryForm(uint32_t flags)
{
    std::string form = flags & ArchiveFlagCompressed ? "compressed" : "plain";
    return form + (flags & ArchiveFlagScrambled ? ", scrambled" : ", not scrambled");
}

} // namespace

int ListCommand(const Arguments& arguments)
{
    if (ReadCommandLine(arguments, {}).Operands.size() != 1)
        throw UsageError("wants one archive");
    ArchiveView archive = LoadArchive(arguments[0]);
    // The result runs parallel to Entries: a negative value means that the entry is not hidden,
    // any other is the zero-based index of the entry that hides it. The note adds 1 to count from
    // one.
    std::vector<long> shadow = ShadowingEntries(archive);

    printf("%s%s: directory %s; %zu entr%s\n", archive.Path.c_str(),
           archive.Source.empty() ? "" : (" (" + archive.Source + ")").c_str(), DirectoryForm(archive.Flags).c_str(),
           archive.Entries.size(), archive.Entries.size() == 1 ? "y" : "ies");
    printf("%12s %12s %7s %-5s %-28s  %s\n", "expanded", "stored", "ratio", "form", "last written (UTC)", "name");
    for (size_t i = 0; i < archive.Entries.size(); i++) {
        const ArchiveEntry* e = &archive.Entries[i];
        uint32_t expanded = EntryExpandedSize(e), stored = EntryStoredSize(e);
        char ratio[16];
        // An empty entry would divide by zero, so it shows "-"; 50 stored bytes of 200 show
        // "25.0%". The largest possible ratio, 429496729500.0%, just fits the 16 bytes with its
        // terminator.
        if (expanded)
            snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * stored / expanded);
        else
            snprintf(ratio, sizeof ratio, "-");
        std::string form = std::string(IsEntryCompressed(e) ? "C" : "-") + (IsEntryScrambled(e) ? "S" : "-");
        std::string note;
        if (shadow[i] >= 0)
            note = "  (hidden by entry " + std::to_string(shadow[i] + 1) + ")";
        std::string file;
        DeltaHeader header;
        // DeltaEntryOf is negative for an entry that is no delta. For a delta, DeltaEntryProblem
        // runs before either branch is chosen, so header is filled by the time its sizes are
        // printed; a damaged delta shows no sizes.
        if (DeltaEntryOf(archive, i, &file) >= 0)
            note += DeltaEntryProblem(archive, i, &header).empty()
                        ? "  (delta of " + DisplayName(file) + ": old " + std::to_string(header.OldSize) +
                              " bytes, new " + std::to_string(header.NewSize) + " bytes)"
                        : "  (delta of " + DisplayName(file) + ", damaged: see qz2 verify)";
        printf("%12u %12u %7s %-5s %-28s  %s%s\n", expanded, stored, ratio, form.c_str(),
               IsoTime(EntryTimestamp(e)).c_str(), DisplayName(e->Name).c_str(), note.c_str());
    }
    return 0;
}
