// qz2's archive loading on any bytes, as an archive file or a bound
// executable: the PE resource reader, the directory, the digests, every
// entry's contents and name. The only failure allowed is ToolError; any other
// exception (out of memory included) or a sanitizer report is a fault.
#include <stdint.h>

#include <filesystem>

#include "archive/format/layout.h"
#include "fuzz/fuzz_check.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/names.h"
#include "tool/pe/pe_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (IsPeFile(data, size)) {
        try {
            ListResources(data, size, "fuzz.exe");
        } catch (const ToolError&) {
        }
    }
    ArchiveView archive;
    try {
        archive = LoadArchiveBytes("fuzz.qz2", data, size, {});
    } catch (const ToolError&) {
        return 0;
    }
    ShadowingEntries(archive);
    for (size_t i = 0; i < archive.Entries.size(); i++) {
        try {
            ExtractPathFor("out", archive.Entries[i].Name);
        } catch (const ToolError&) {
        }
        // Read through as extract reads it; the pieces must add up to the
        // entry's size.
        try {
            uint64_t total = 0;
            ReadEntryPieces(archive, i, [&total](const unsigned char*, size_t length) { total += length; });
            FUZZ_CHECK(total == EntryExpandedSize(&archive.Entries[i]));
        } catch (const ToolError&) {
        }
    }
    return 0;
}
