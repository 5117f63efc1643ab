// Delta entries as qz2 reads them (delta_entries.h): their problems, their
// application to an old file, and the old game folder's files for them.
#include "tool/patch/delta_entries.h"

#include <string.h>

#include <fstream>
#include <memory>
#include <vector>

#include "archive/delta/apply_delta.h"
#include "archive/format/layout.h"
#include "archive/format/sha256.h"
#include "tool/errors.h"
#include "tool/mapped_file.h"
#include "tool/names.h"
#include "tool/script/script_paths.h"

namespace fs = std::filesystem;

namespace {

std::string Shown(const ArchiveView& archive, size_t index)
{
    return archive.Path + ": entry \"" + DisplayName(archive.Entries[index].Name) + "\"";
}

struct OldFile {
    const unsigned char* Data;
    uint64_t Size;
};

// Hands ApplyDelta bytes of the mapped old file; returning 0 refuses a range that the file does
// not hold.
int ReadOld(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    const OldFile* old = static_cast<const OldFile*>(context);
    // The subtraction runs after offset is known to be at most Size, so it cannot wrap, while
    // offset + length could. With Size 100, offset 90 and length 20 the test is 20 > 10, and the
    // read is refused.
    if (offset > old->Size || length > old->Size - offset)
        return 0;
    memcpy(to, old->Data + offset, length);
    return 1;
}

// The hash takes the same bytes as the sink while they pass, so ApplyDeltaEntry can check the
// result without reading it back.
struct NewFile {
    const EntrySink* Sink;
    Sha256Context Hash;
};

int TakeNew(void* context, const unsigned char* bytes, uint32_t length)
{
    NewFile* f = static_cast<NewFile*>(context);
    Sha256Add(&f->Hash, bytes, length);
    (*f->Sink)(bytes, length);
    return 1;
}

} // namespace

// An entry that is no delta leaves *fileName as it was, so callers look at the returned number
// first.
int DeltaEntryOf(const ArchiveView& archive, size_t index, std::string* fileName)
{
    const char* name = 0;
    int version = DeltaEntryVersion(archive.Entries[index].Name, &name);
    if (version >= 0 && fileName)
        *fileName = name;
    return version;
}

// The checks go from cheap to costly, and each one relies on those before it. A delta that fails
// CheckDelta still leaves *header filled, since the header was read by then.
std::string DeltaEntryProblem(const ArchiveView& archive, size_t index, DeltaHeader* header)
{
    const ArchiveEntry* e = &archive.Entries[index];
    if (IsEntryCompressed(e) || IsEntryScrambled(e))
        return Shown(archive, index) + ": a delta stored compressed or scrambled; the updater applies deltas "
                                       "stored as they are";
    // The bounds must hold before the pointer below is formed, because the header and the delta
    // are read straight from the archive's image.
    std::string bounds = EntryBoundsProblem(archive, index);
    if (!bounds.empty())
        return bounds;
    const unsigned char* delta = archive.Image + archive.DataOffsets[index];
    size_t size = EntryStoredSize(e);
    if (!ReadDeltaHeader(delta, size, header))
        return Shown(archive, index) + ": not a delta (" + DeltaFaultText(DeltaBadHeader) + ")";
    std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
    int fault = CheckDelta(delta, size, buffers.get());
    if (fault != DeltaSound)
        return Shown(archive, index) + ": a damaged delta: " + DeltaFaultText(fault);
    return "";
}

// *size is counted from the bytes that were hashed, not asked of the file system, so size and
// digest describe the same bytes.
void FileDigest(const fs::path& file, unsigned char digest[32], uint64_t* size)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ToolError(ShownPath(file) + ": cannot open");
    Sha256Context hash;
    if (!Sha256Begin(&hash))
        throw ToolError("SHA-256 is not available");
    std::vector<char> buffer(1 << 20);
    *size = 0;
    // The last read comes up short and ends the loop, but its bytes still count: a file of
    // 1,572,864 bytes gives reads of 1,048,576 and 524,288. An empty file gives one read of 0
    // bytes.
    while (in) {
        in.read(buffer.data(), (std::streamsize)buffer.size());
        std::streamsize got = in.gcount();
        Sha256Add(&hash, buffer.data(), (size_t)got);
        *size += (uint64_t)got;
    }
    // Reaching the end of the file sets the stream's eof and fail bits as well, so bad() is what
    // tells a read error from a normal end.
    if (in.bad() || !Sha256End(&hash, digest))
        throw ToolError(ShownPath(file) + ": read failed");
}

// Both ends are checked by digest: the old file before a byte reaches the sink, the new one after
// the last.
void ApplyDeltaEntry(const ArchiveView& archive, size_t index, const fs::path& oldFile, const EntrySink& sink)
{
    DeltaHeader header;
    std::string problem = DeltaEntryProblem(archive, index, &header);
    if (!problem.empty())
        throw ToolError(problem);
    std::shared_ptr<const MappedFile> old = MapWholeFile(oldFile.u8string());
    unsigned char digest[32];
    // The array serves twice: here for the old file's digest, after Sha256End for the new file's.
    Sha256Of(old->Data, old->Size, digest);
    if (old->Size != header.OldSize || memcmp(digest, header.OldDigest, 32) != 0)
        throw ToolError(ShownPath(oldFile) + ": not the version that " + Shown(archive, index) +
                        " was made from (its size or SHA-256 differs)");
    const unsigned char* delta = archive.Image + archive.DataOffsets[index];
    std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
    OldFile source = { old->Data, old->Size };
    NewFile target = { &sink, {} };
    if (!Sha256Begin(&target.Hash))
        throw ToolError("SHA-256 is not available");
    int fault = ApplyDelta(delta, EntryStoredSize(&archive.Entries[index]), old->Size, ReadOld, &source,
                           buffers.get(), TakeNew, &target);
    if (fault != DeltaSound) {
        // This path does not reach Sha256End, so the hash begun above is given up here.
        Sha256Abandon(&target.Hash);
        throw ToolError(Shown(archive, index) + ": " + DeltaFaultText(fault));
    }
    Sha256End(&target.Hash, digest);
    if (memcmp(digest, header.NewDigest, 32) != 0)
        throw ToolError(Shown(archive, index) + ": what the delta made from " + ShownPath(oldFile) +
                        " is not the new file (its SHA-256 differs)");
}

DeltasByName FindDeltas(const ArchiveView& archive)
{
    DeltasByName deltas;
    for (size_t i = 0; i < archive.Entries.size(); i++) {
        std::string file;
        if (DeltaEntryOf(archive, i, &file) >= 0)
            deltas[NameKey(file)].push_back(i);
    }
    return deltas;
}

// Whole entry names are compared, with any "?N?" before them, whereas FindDeltas files a delta
// under the name that follows it.
long FindEntry(const ArchiveView& archive, const std::u32string& key)
{
    for (size_t i = 0; i < archive.Entries.size(); i++)
        if (NameKey(archive.Entries[i].Name) == key)
            return (long)i;
    return -1;
}

// The archive's own UPDATE.INI tells where the file lies: it is read into memory, its paths are
// looked up by key, and the one found is turned into a host path.
fs::path OldFileFor(const ArchiveView& archive, const fs::path& oldFolder, const std::u32string& key,
                    const std::string& name)
{
    long script = FindEntry(archive, NameKey("UPDATE.INI"));
    if (script < 0)
        throw ToolError(archive.Path + ": no UPDATE.INI to tell where " + DisplayName(name) + " lies in the game");
    std::vector<unsigned char> text;
    ReadEntryPieces(archive, (size_t)script,
                    [&text](const unsigned char* bytes, size_t length) { text.insert(text.end(), bytes, bytes + length); });
    std::map<std::u32string, ScriptPath> paths = ScriptPathsByName(text);
    auto found = paths.find(key);
    if (found == paths.end())
        throw ToolError(archive.Path + ": the script writes no file " + DisplayName(name));
    std::u32string decoded;
    DecodeCodePage932(found->second.Path, &decoded);
    std::string path = EncodeUtf8Text(decoded);
    // The backslashes are replaced after the change to UTF-8, where the byte 5C is always a
    // backslash. In code page 932 it can be the second byte of a character, as in 95 5C, and
    // replacing it there would break the name.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return oldFolder / fs::u8path(path);
}

// The file is hashed once and compared with the deltas in their order. Deltas after the one that
// matches are not checked.
bool MatchOldVersion(const ArchiveView& archive, const std::vector<size_t>& deltas, const fs::path& oldFile,
                     OldVersionMatch* match)
{
    std::error_code ec;
    if (!fs::is_regular_file(oldFile, ec))
        return false;
    unsigned char digest[32];
    uint64_t size = 0;
    FileDigest(oldFile, digest, &size);
    for (size_t i : deltas) {
        DeltaHeader header;
        std::string problem = DeltaEntryProblem(archive, i, &header);
        if (!problem.empty())
            throw ToolError(problem);
        // The new file is tried first, so a delta whose old and new files are the same reports
        // AlreadyNew.
        bool isNew = size == header.NewSize && memcmp(digest, header.NewDigest, 32) == 0;
        if (isNew || (size == header.OldSize && memcmp(digest, header.OldDigest, 32) == 0)) {
            *match = { i, isNew, header.NewSize };
            return true;
        }
    }
    return false;
}
