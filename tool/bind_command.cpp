// qz2 bind: a copy of the updater with an archive as its payload resource
// "UPDATE" 102, language Japanese (1041), replacing any payload already
// there. The resource section is written by qz2 itself (bound_image.cpp), the
// same on every system; the result is read back before it is put in place.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tool/archive_file.h"
#include "tool/pe/bound_image.h"
#include "tool/command.h"
#include "tool/files.h"
#include "tool/mapped_file.h"
#include "tool/options.h"
#include "tool/pe/payload_ceiling.h"
#include "tool/pe/pe_headers.h"
#include "tool/pe/pe_resource.h"

namespace fs = std::filesystem;

namespace {

struct BindRequest {
    std::string stub, payload, output;
    bool force = false;     // beyond the payload ceiling of a 32-bit stub too
};

BindRequest ParseBind(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, {
        { "--stub", "a file" }, { "--payload", "a file" }, { "-o|--output", "a file" }, { "--force", 0 } });
    if (!line.Operands.empty())
        throw UsageError("unexpected \"" + line.Operands[0] + "\"");
    BindRequest r;
    r.stub = OptionValue(line, "--stub");
    r.payload = OptionValue(line, "--payload");
    r.output = OptionValue(line, "-o");
    r.force = HasOption(line, "--force");
    if (r.stub.empty() || r.payload.empty() || r.output.empty())
        throw UsageError("wants --stub UPDATE.exe, --payload PATCH.qz2 and -o PATCH.exe");
    return r;
}

// Whether two files hold the same bytes: size bytes of a from offset, and
// the whole of b; read a piece at a time.
bool SameBytes(const std::string& a, uint64_t offset, const std::string& b, uint64_t size)
{
    std::ifstream x(fs::u8path(a), std::ios::binary), y(fs::u8path(b), std::ios::binary);
    x.seekg((std::streamoff)offset);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (size > 0) {
        size_t n = (size_t)std::min<uint64_t>(size, p.size());
        if (!x.read(p.data(), (std::streamsize)n) || !y.read(q.data(), (std::streamsize)n) ||
            memcmp(p.data(), q.data(), n) != 0)
            return false;
        size -= n;
    }
    return y.peek() == std::char_traits<char>::eof();
}

// The written file as the updater will see it: the stub's other resources,
// and exactly one payload, byte for byte the archive.
void ReadBack(const std::string& path, const std::string& output, size_t others, const std::string& payload,
              uint64_t payloadSize)
{
    std::vector<PeResource> now;
    {
        std::shared_ptr<const MappedFile> bound = MapWholeFile(path);
        now = FindPayloadResources(bound->Data, bound->Size, output);
        if (ListResources(bound->Data, bound->Size, output).size() != others + 1)
            throw ToolError(output + ": the stub's other resources did not read back");
    }
    if (now.size() != 1 || now[0].Language != PayloadLanguage || now[0].Size != payloadSize ||
        !SameBytes(path, now[0].Offset, payload, payloadSize))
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
    const uint64_t payloadSize = archive.ImageSize;

    std::shared_ptr<const MappedFile> stub = MapWholeFile(r.stub);
    if (!IsPeFile(stub->Data, stub->Size))
        throw ToolError(r.stub + ": not an executable (PE file)");
    if (HasSymbolTable(stub->Data, stub->Size))
        throw ToolError(r.stub + ": not stripped; binding would leave its symbol table behind (strip it first)");
    // Before the entries are read: a payload that the stub could not carry
    // is refused at once, however large.
    const std::string beyondCeiling =
        CheckPayloadCeiling(r.payload, payloadSize, !ReadPeHeaders(stub->Data, stub->Size, r.stub).Plus, r.force);

    for (size_t i = 0; i < archive.Entries.size(); i++)
        CheckEntry(archive, i);
    // From here on the archive is read from its file a piece at a time.
    const size_t entries = archive.Entries.size();
    archive = ArchiveView();

    OutputFile out(r.output);
    BoundImage bound = WriteBoundImage(stub->Data, stub->Size, r.stub, r.payload, payloadSize, out);
    // The stub may be the output itself (a patch bound anew): its mapping
    // goes before the new file takes its place.
    stub.reset();
    out.Close();
    ReadBack(out.TemporaryPath(), r.output, bound.StubResources, r.payload, payloadSize);
    out.Commit();

    if (!beyondCeiling.empty())
        fprintf(stderr, "qz2 bind: warning: %s\n", beyondCeiling.c_str());
    if (bound.DroppedCertificate)
        fprintf(stderr, "qz2 bind: warning: %s is signed; binding breaks a signature, so %s has no certificate "
                        "table: sign %s after binding\n", r.stub.c_str(), r.output.c_str(), r.output.c_str());
    printf("%s: %s with a payload of %llu bytes, %zu entries\n", r.output.c_str(), r.stub.c_str(),
           (unsigned long long)payloadSize, entries);
    return 0;
}
