/*
 * Turns the bytes of an archive, standing alone or inside an executable's resource, into an
 * ArchiveView, and reads entries back through that view. Loading works from the outside in: the
 * payload is found, the header checked, the directory sized and decoded, and the start of each
 * entry's data derived from it; the digests come last because locating them takes the decoded
 * entries. Loading does not check that an entry's data lie inside the image or expand properly.
 * ReadEntryPieces does that for one entry at a time, using the offsets and the digest flag that
 * loading left in the view.
 */
#include "tool/archive_file.h"

#include <string.h>

#include <map>

#include "archive/format/digest_check.h"
#include "archive/codec/expand.h"
#include "archive/codec/expansion_size.h"
#include "archive/format/layout.h"
#include "archive/format/scramble.h"
#include "tool/errors.h"
#include "tool/mapped_file.h"
#include "tool/names.h"
#include "tool/pe/pe_resource.h"

namespace {

// The payload of a bound updater: Japanese when there are several.
void TakePayloadResource(ArchiveView& a, const unsigned char*& bytes, size_t& size)
{
    std::vector<PeResource> found = FindPayloadResources(bytes, size, a.Path);
    if (found.empty())
        throw ToolError(a.Path + ": an executable without a payload (no resource \"UPDATE\" 102)");
    // The first resource found stands unless one in PayloadLanguage turns up: of languages 1033
    // and 1041 the second is taken, of 1033 alone the first. The pointer leads into found, which
    // must stay unchanged until its last use below.
    const PeResource* chosen = &found[0];
    for (const PeResource& r : found)
        if (r.Language == PayloadLanguage)
            chosen = &r;
    // A Source that is not empty also marks an archive taken out of an executable; BindCommand
    // refuses a payload by it.
    a.Source = "resource \"UPDATE\" 102, language " + std::to_string(chosen->Language);
    // Both are the caller's own variables. Narrowed here, they make every later offset count from
    // the first byte of the resource, not of the executable.
    bytes += chosen->Offset;
    size = chosen->Size;
}

// Returns only when the digest matches. A system without SHA-256 gets its own message, so that a
// check that could not run is not reported as damage.
void RequireDigest(int result, const std::string& what, const std::string& damage)
{
    if (result == DigestUnavailable)
        throw ToolError(what + ": SHA-256 is not available on this system; the digests cannot be checked");
    if (result != DigestMatches)
        throw ToolError(what + ": " + damage);
}

// The digest block, when the archive carries one: it must be whole, and the
// header and directory must match their digest.
void CheckDigests(ArchiveView& a, const std::string& what)
{
    int found = LocateDigestBlock(a.Image, a.ImageSize, a.Entries.data(), &a.Digests);
    if (found == DigestsAbsent)
        return;
    if (found == DigestsDamaged)
        throw ToolError(what + ": damaged digest block: the archive is marked as carrying digests, but no "
                               "whole digest block lies between its data and its directory");
    // The block is checked against its own digest first, because the header, the directory and
    // later each entry are compared with what it holds.
    RequireDigest(CheckDigestBlock(&a.Digests), what, "damaged digest block: it does not match its own digest");
    uint32_t offset, length;
    if (!StoredDirectorySpan(reinterpret_cast<const ArchiveHeader*>(a.Image), a.ImageSize, &offset, &length))
        throw ToolError(what + ": damaged header: the directory lies outside the archive");
    RequireDigest(CheckHeaderAndDirectory(&a.Digests, a.Image, a.Image + offset, length), what,
                  "damaged header or directory: they do not match their digest");
    // Set only after every check above has passed. ReadEntryPieces asks this flag before it uses
    // Digests; an archive without digests leaves it false and its entries are read without that
    // check.
    a.HasDigests = true;
}

} // namespace

ArchiveView LoadArchive(const std::string& path)
{
    // The mapping is handed over as the owner too. Image points into it, so it has to live until
    // the last copy of the view is gone, not just until this function returns.
    std::shared_ptr<const MappedFile> file = MapWholeFile(path);
    return LoadArchiveBytes(path, file->Data, file->Size, file);
}

ArchiveView LoadArchiveBytes(const std::string& path, const unsigned char* bytes, size_t fileSize,
                             std::shared_ptr<const void> owner)
{
    ArchiveView a;
    a.Path = path;
    a.Owner = owner;
    if (IsPeFile(bytes, fileSize))
        TakePayloadResource(a, bytes, fileSize);
    const std::string what = a.Source.empty() ? path : path + " (" + a.Source + ")";
    // Tested after the payload is narrowed down, so the limit applies to the archive and not to
    // the executable around it. It also makes the cast below exact: 0xFFFFFFFF bytes pass, while
    // 0x100000000 would turn into 0.
    if (fileSize > 0xFFFFFFFFu)
        throw ToolError(what + ": larger than an archive can be (4 GiB)");
    const uint32_t size = (uint32_t)fileSize;
    a.Image = bytes;
    a.ImageSize = size;
    if (size < ArchiveHeaderSize)
        throw ToolError(what + ": too short for an archive header (" + std::to_string(size) + " bytes)");
    const ArchiveHeader* header = reinterpret_cast<const ArchiveHeader*>(bytes);
    if (!HasArchiveMagic(header))
        throw ToolError(what + ": not an archive (it does not begin with \"QZ2\" and a NUL)");
    a.Flags = HeaderFlags(header);
    a.DirectoryOffset = HeaderDirectoryOffset(header);
    const uint32_t count = HeaderEntryCount(header);
    uint32_t blockSize;
    // The count is the file's own claim. It has to be bounded here, before it is multiplied and
    // before Entries is resized by it.
    if (!DirectoryBlockSize(count, &blockSize))
        throw ToolError(what + ": damaged header: it claims " + std::to_string(count) + " entries, more than the " +
                        std::to_string(ArchiveEntryLimit) + " that an archive may hold; the directory is not read");

    const std::string undecodable = what + ": damaged directory: it does not decode to " + std::to_string(count) +
                                    " entries with proper names";
    std::vector<unsigned char> stored;
    uint32_t decodeFlags = a.Flags;
    if (a.Flags & ArchiveFlagCompressed) {
        uint32_t length;
        if (!CompressedDirectoryLength(a.DirectoryOffset, size, &length))
            throw ToolError(what + ": damaged header: the directory would begin behind the end of the file");
        const uint64_t recordsSize = (uint64_t)count * ArchiveEntrySize;
        // This needs only the two sizes, so an absurd claim is refused before the stream is copied
        // or decoded.
        if (!ExpansionPossible(length, recordsSize))
            throw ToolError(what + ": damaged directory: " + std::to_string(length) + " bytes of stream cannot hold " +
                            std::to_string(count) + " entries");
        // A copy, because unscrambling works in place and the image is const.
        stored.assign(bytes + a.DirectoryOffset, bytes + size);
        // The stream must prove its size before the records get their room;
        // it is unscrambled here, once.
        if (a.Flags & ArchiveFlagScrambled)
            ScrambleBlock(stored.data(), length);
        uint64_t expanded;
        if (!MeasureExpansion(stored.data(), length, recordsSize, &expanded) || expanded != recordsSize)
            throw ToolError(undecodable);
        // The bytes in stored are already unscrambled, so DecodeDirectory must not be told to do
        // it again. The plain form below keeps the flag and leaves that step to DecodeDirectory.
        // a.Flags still holds what the header says.
        decodeFlags &= ~(uint32_t)ArchiveFlagScrambled;
    } else {
        if (!PlainDirectoryFits(a.DirectoryOffset, count, size))
            throw ToolError(what + ": damaged header: " + std::to_string(count) + " entries at offset " +
                            std::to_string(a.DirectoryOffset) + " run past the end of the file");
        stored.assign(bytes + a.DirectoryOffset, bytes + a.DirectoryOffset + (size_t)count * ArchiveEntrySize);
    }
    a.Entries.resize(count);
    if (!DecodeDirectory(decodeFlags, count, stored.data(), (uint32_t)stored.size(), a.Entries.data()))
        throw ToolError(undecodable);
    // Entries do not record where their data begin; each position follows from the stored sizes
    // before it, in directory order. The sum is 64-bit because two entries claiming 3 GiB each
    // already exceed 32 bits. An offset may therefore lie beyond the image, which
    // EntryBoundsProblem finds out.
    uint64_t offset = ArchiveHeaderSize;
    for (const ArchiveEntry& e : a.Entries) {
        a.DataOffsets.push_back(offset);
        offset = NextDataOffset(offset, EntryStoredSize(&e));
    }
    CheckDigests(a, what);
    return a;
}

std::string EntryBoundsProblem(const ArchiveView& a, size_t index)
{
    const ArchiveEntry* e = &a.Entries[index];
    uint64_t offset = a.DataOffsets[index];
    if (offset + EntryStoredSize(e) > a.ImageSize)
        return "its " + std::to_string(EntryStoredSize(e)) + " stored bytes at offset " + std::to_string(offset) +
               " run past the end of the archive (" + std::to_string(a.ImageSize) + " bytes)";
    // The range is known to lie inside the image by now, so what is left is a disagreement of
    // sizes. An uncompressed entry with 100 stored and 120 expanded bytes gets the first message,
    // a compressed one the second.
    if (!EntryFitsImage(e, offset, a.ImageSize)) {
        if (!IsEntryCompressed(e))
            return "it is not compressed, yet its expanded size " + std::to_string(EntryExpandedSize(e)) +
                   " differs from its stored size " + std::to_string(EntryStoredSize(e));
        return "its stored size " + std::to_string(EntryStoredSize(e)) + " cannot expand to " +
               std::to_string(EntryExpandedSize(e)) + " bytes";
    }
    return "";
}

namespace {

enum { PieceSize = 1 << 20, InputSize = 256 << 10 };

// Lets ExpandStream call a std::function through a plain function pointer. The context is the
// address of the sink, whose const was cast away to fit and is put back here. A sink returns
// nothing, so the answer is 1 each time.
int GiveToSink(void* context, const unsigned char* bytes, uint32_t length)
{
    (*static_cast<const EntrySink*>(context))(bytes, length);
    return 1;
}

} // namespace

void ReadEntryPieces(const ArchiveView& a, size_t index, const EntrySink& sink)
{
    const ArchiveEntry* e = &a.Entries[index];
    const std::string entry = "entry \"" + DisplayName(e->Name) + "\"";
    // Bounds come before the digest, since computing the digest reads all storedSize bytes.
    std::string problem = EntryBoundsProblem(a, index);
    if (!problem.empty())
        throw ToolError(entry + ": " + problem);
    const uint32_t storedSize = EntryStoredSize(e), expandedSize = EntryExpandedSize(e);
    const unsigned char* stored = a.Image + a.DataOffsets[index];
    // The digest covers the bytes as stored, still scrambled or compressed, so a mismatch is found
    // before the sink receives anything.
    if (a.HasDigests)
        RequireDigest(CheckEntryDigest(&a.Digests, (uint32_t)index, stored, storedSize), entry,
                      "damaged: its stored bytes do not match their digest");

    if (!IsEntryCompressed(e)) {
        std::vector<unsigned char> piece(IsEntryScrambled(e) ? PieceSize : 0);
        for (uint32_t done = 0; done < storedSize;) {
            // Comparing what remains, rather than done + PieceSize, cannot wrap near 4 GiB. An
            // entry of 2.5 MiB goes out as 1, 1 and 0.5 MiB; an empty one never calls the sink.
            uint32_t n = storedSize - done < PieceSize ? storedSize - done : (uint32_t)PieceSize;
            if (IsEntryScrambled(e)) {
                memcpy(piece.data(), stored + done, n);
                // The total size and the position are passed along because each call sees only one
                // piece of the scrambled whole.
                ScramblePart(piece.data(), n, storedSize, done);
                sink(piece.data(), n);
            } else {
                sink(stored + done, n);
            }
            done += n;
        }
        return;
    }
    std::vector<unsigned char> window(ExpandHistory + PieceSize);
    std::vector<unsigned char> input(IsEntryScrambled(e) ? InputSize : 0);
    UnscrambledSource source = { stored, storedSize, 0 };
    ExpandInput in = {};
    // A scrambled stream is pulled through TakeUnscrambled into the input buffer, a part at a
    // time; any other is read straight from the image. The source and both buffers are locals that
    // must outlive ExpandStream.
    if (IsEntryScrambled(e)) {
        in.Source = TakeUnscrambled;
        in.SourceContext = &source;
        in.Buffer = input.data();
        in.BufferSize = (uint32_t)input.size();
    } else {
        in.Stream = stored;
        in.Length = storedSize;
    }
    ExpandOutput out = { window.data(), (uint32_t)window.size(), GiveToSink, const_cast<EntrySink*>(&sink), 0 };
    if (ExpandStream(&in, expandedSize, &out) != ExpandDone)
        throw ToolError(entry + ": its stream does not expand to exactly " + std::to_string(expandedSize) + " bytes");
}

void CheckEntry(const ArchiveView& a, size_t index)
{
    ReadEntryPieces(a, index, [](const unsigned char*, size_t) {});
}

std::vector<long> ShadowingEntries(const ArchiveView& a)
{
    std::vector<long> shadow(a.Entries.size(), -1);
    std::map<std::u32string, long> first;
    for (size_t i = 0; i < a.Entries.size(); i++) {
        // insert leaves an existing key alone, so the map keeps the first index of each name: A,
        // a, A give -1, 0, 0, the last one pointing to entry 0 and not to 1.
        auto inserted = first.insert({ NameKey(a.Entries[i].Name), (long)i });
        if (!inserted.second)
            shadow[i] = inserted.first->second;
    }
    return shadow;
}
