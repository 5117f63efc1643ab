// qz2's archive loading on any bytes, as an archive file or a bound
// executable: the PE resource reader, the directory, the digests, every
// entry's contents and name. The only failure allowed is ToolError; any other
// exception (out of memory included) or a sanitizer report is a fault.
#include <stdint.h>

#include <filesystem>

#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/names.h"
#include "tool/pe_resource.h"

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
        try {
            EntryContents(archive, i);
        } catch (const ToolError&) {
        }
    }
    return 0;
}
