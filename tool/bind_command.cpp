// qz2 bind: a copy of the updater with an archive as its payload resource
// "UPDATE" 102, language Japanese (1041), replacing any payload already
// there. The resource section is written by qz2 itself (bound_image.cpp), the
// same on every system; the result is read back before it is put in place.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tool/archive_file.h"
#include "tool/bound_image.h"
#include "tool/command.h"
#include "tool/files.h"
#include "tool/mapped_file.h"
#include "tool/pe_resource.h"

namespace {

struct BindRequest {
    std::string stub, payload, output;
};

BindRequest ParseBind(const Arguments& arguments)
{
    BindRequest r;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& word = arguments[i];
        std::string* value = word == "--stub" ? &r.stub : word == "--payload" ? &r.payload
                           : word == "-o" || word == "--output" ? &r.output : 0;
        if (!value)
            throw UsageError(word.size() > 1 && word[0] == '-' ? "unknown option " + word
                                                                : "unexpected \"" + word + "\"");
        if (i + 1 == arguments.size())
            throw UsageError(word + " wants a file");
        *value = arguments[++i];
    }
    if (r.stub.empty() || r.payload.empty() || r.output.empty())
        throw UsageError("wants --stub UPDATE.exe, --payload PATCH.qz2 and -o PATCH.exe");
    return r;
}

// The written file as the updater will see it: the stub's other resources,
// and exactly one payload, byte for byte the archive.
void ReadBack(const std::string& path, const std::string& output, size_t others, const ArchiveView& archive)
{
    std::shared_ptr<const MappedFile> bound = MapWholeFile(path);
    std::vector<PeResource> now = FindPayloadResources(bound->Data, bound->Size, output);
    if (ListResources(bound->Data, bound->Size, output).size() != others + 1)
        throw ToolError(output + ": the stub's other resources did not read back");
    if (now.size() != 1 || now[0].Language != PayloadLanguage || now[0].Size != archive.ImageSize ||
        memcmp(archive.Image, bound->Data + now[0].Offset, archive.ImageSize) != 0)
        throw ToolError(output + ": the payload did not read back as written (" + std::to_string(now.size()) +
                        " payloads found)");
}

} // namespace

int BindCommand(const Arguments& arguments)
{
    BindRequest r = ParseBind(arguments);

    // The payload must be an archive that the updater can read, whole.
    ArchiveView archive = LoadArchive(r.payload);
    if (!archive.Source.empty())
        throw ToolError(r.payload + ": an executable; the payload must be an archive file");
    for (size_t i = 0; i < archive.Entries.size(); i++)
        EntryContents(archive, i);

    std::shared_ptr<const MappedFile> stub = MapWholeFile(r.stub);
    if (!IsPeFile(stub->Data, stub->Size))
        throw ToolError(r.stub + ": not an executable (PE file)");
    if (HasSymbolTable(stub->Data, stub->Size))
        throw ToolError(r.stub + ": not stripped; binding would leave its symbol table behind (strip it first)");

    OutputFile out(r.output);
    BoundImage bound = WriteBoundImage(stub->Data, stub->Size, r.stub, archive.Image, archive.ImageSize, out);
    out.Close();
    ReadBack(out.TemporaryPath(), r.output, bound.StubResources, archive);
    // The stub may be the output itself (a patch bound anew): its mapping
    // goes before the new file takes its place.
    const size_t payloadSize = archive.ImageSize, entries = archive.Entries.size();
    stub.reset();
    archive = ArchiveView();
    out.Commit();

    if (bound.DroppedCertificate)
        fprintf(stderr, "qz2 bind: warning: %s is signed; binding breaks a signature, so %s has no certificate "
                        "table: sign %s after binding\n", r.stub.c_str(), r.output.c_str(), r.output.c_str());
    printf("%s: %s with a payload of %zu bytes, %zu entries\n", r.output.c_str(), r.stub.c_str(), payloadSize,
           entries);
    return 0;
}
