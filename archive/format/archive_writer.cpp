/*
 * Builds an archive image through the output's callbacks: a zeroed header, the stored bytes of
 * each entry, an optional digest block, the directory, and at the end the real header.
 * BeginArchive must come first, then AddArchiveEntry for each entry, then FinishArchive, with
 * RewindArchive allowed between entries. They share the builder: End is the write position for the
 * next entry, while Records and Digests grow together and stay in memory until the finish.
 * Failures leave as exceptions. BuildArchive runs the same sequence over a vector.
 */
#include "archive/format/archive_writer.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "archive/codec/compress.h"
#include "archive/format/digest_block.h"
#include "archive/format/digest_check.h"
#include "archive/format/format.h"
#include "archive/format/layout.h"
#include "archive/format/scramble.h"
#include "archive/format/sha256.h"

namespace {

// Sizes and the directory offset are stored in 32 bits, so larger values would be cut off by the
// casts to uint32_t.
const uint64_t LargestImage = 0xFFFFFFFFu;
// Keep this a multiple of 4: FinishStoredBytes splits longer entries at this size, and only the
// last piece may end inside a word.
const uint32_t CopyPiece = 1u << 20;        // bytes copied, scrambled or hashed at a time

void CheckName(const std::string& name)
{
    if (name.empty())
        throw std::invalid_argument("an entry name is empty");
    // The name must leave room for a terminating zero in the record's fixed field, which
    // AddArchiveEntry supplies by clearing the record first.
    if (name.size() >= ArchiveNameSize)
        throw std::invalid_argument("the entry name \"" + name + "\" has " + std::to_string(name.size()) +
                                    " bytes; at most " + std::to_string(ArchiveNameSize - 1) + " fit");
    if (name.find('\0') != std::string::npos)
        throw std::invalid_argument("an entry name holds a NUL byte");
}

void CheckRoom(uint64_t end)
{
    if (end > LargestImage)
        throw std::length_error("the archive would be 4 GiB or larger");
}

// Rounds up to the data alignment of 16: 33 becomes 48 / 16 * 16 = 48, while 32 gives 47 / 16 * 16
// = 32 and stays.
uint64_t Padded(uint64_t n)
{
    return (n + ArchiveDataAlignment - 1) / ArchiveDataAlignment * ArchiveDataAlignment;
}

// A length of 0 never reaches the callback, so empty entries and empty fills need no test at the
// callers. The length is narrowed to 32 bits, which the callers' size checks must have made
// possible.
void Write(const ArchiveBuilder& b, uint64_t offset, const unsigned char* bytes, size_t length)
{
    if (length && !b.Output.Write(b.Output.Context, offset, bytes, (uint32_t)length))
        throw std::runtime_error("writing the archive failed");
}

void Read(const ArchiveBuilder& b, uint64_t offset, unsigned char* to, uint32_t length)
{
    if (length && !b.Output.Read(b.Output.Context, offset, to, length))
        throw std::runtime_error("reading the archive back failed");
}

void ReadInput(const EntryInput& input, const std::string& name, uint64_t offset, unsigned char* to, uint32_t length)
{
    if (length && !input.Read(input.Context, offset, to, length))
        throw std::runtime_error("reading the contents of \"" + name + "\" failed");
}

// ---- Compression from the input into the output ----------------------------

struct EntryCompression {
    const ArchiveBuilder* builder;
    const EntryInput* input;
    const std::string* name;
    uint64_t read;            // input bytes taken
    uint64_t at;              // where the stream goes
    uint64_t written;         // stream bytes written
    uint64_t limit;           // the stream is given up when it reaches this
};

uint32_t TakeInput(void* context, unsigned char* to, uint32_t room)
{
    EntryCompression* c = static_cast<EntryCompression*>(context);
    // The minimum is taken in 64 bits before narrowing. Once the whole input is taken it is 0, and
    // nothing more is read.
    uint32_t n = (uint32_t)std::min<uint64_t>(room, c->input->Size - c->read);
    ReadInput(*c->input, *c->name, c->read, to, n);
    c->read += n;
    return n;
}

int PutStream(void* context, const unsigned char* bytes, uint32_t length)
{
    EntryCompression* c = static_cast<EntryCompression*>(context);
    // Equal size counts as no gain: for a 100-byte entry with 90 bytes written, a piece of 9 still
    // goes out, but one of 10 is refused. The 90 bytes stay in the output until CopyEntry writes
    // over them from the same offset.
    if (c->written + length >= c->limit)
        return 0;               // no smaller than the entry: it is stored
    Write(*c->builder, c->at + c->written, bytes, length);
    c->written += length;
    return 1;
}

void ReportCompression(size_t done, size_t, void* context)
{
    ArchiveBuilder* b = static_cast<ArchiveBuilder*>(context);
    // Done covers finished entries only and is not changed here; AddArchiveEntry adds the whole
    // entry once it is written.
    b->Progress(b->Done + done, b->Total, b->ProgressContext);
}

// The stream of the entry at `at` when it is smaller than the entry: its
// length, else 0 (and what was written there is to be overwritten).
uint64_t CompressEntry(ArchiveBuilder& b, const std::string& name, const EntryInput& input, uint64_t at)
{
    // The limit is the entry's own size, so an empty entry has limit 0 and PutStream refuses
    // whatever comes: it ends up stored.
    EntryCompression c = { &b, &input, &name, 0, at, 0, input.Size };
    uint64_t length = 0;
    int result = CompressStream((uint32_t)input.Size, TakeInput, &c, PutStream, &c, b.Options.Level,
                                b.Progress ? ReportCompression : 0, &b, &length);
    // Input that ends early is an error, whereas every other result but CompressDone falls back to
    // storing the entry.
    if (result == CompressShortInput)
        throw std::runtime_error("the contents of \"" + name + "\" ended early");
    return result == CompressDone ? length : 0;
}

void CopyEntry(ArchiveBuilder& b, const std::string& name, const EntryInput& input, uint64_t at,
               std::vector<unsigned char>& piece)
{
    // Starts again at input offset 0 although compression may already have read it all, so the
    // input must be readable at any offset more than once.
    for (uint64_t done = 0; done < input.Size;) {
        uint32_t n = (uint32_t)std::min<uint64_t>(piece.size(), input.Size - done);
        ReadInput(input, name, done, piece.data(), n);
        Write(b, at + done, piece.data(), n);
        done += n;
    }
}

// Scrambles the stored bytes at `at` in place when asked, and hashes them.
void FinishStoredBytes(ArchiveBuilder& b, uint64_t at, uint32_t stored, std::vector<unsigned char>& piece,
                       unsigned char* digest)
{
    if (!b.Options.ScrambleEntries && !b.Options.WriteDigests)
        return;
    Sha256Context hash;
    if (b.Options.WriteDigests && !Sha256Begin(&hash))
        throw std::runtime_error("SHA-256 is not available on this system");
    // The output callbacks may throw as well as fail, so the hash begun above is given up here
    // before the exception goes on.
    try {
        for (uint32_t done = 0; done < stored;) {
            // Whole words but for the last piece, as ScramblePart wants.
            uint32_t n = std::min<uint32_t>((uint32_t)piece.size(), stored - done);
            Read(b, at + done, piece.data(), n);
            // Scrambling comes before hashing, so the digest covers the bytes as they lie in the
            // archive. The piece is written back to the offset it was read from.
            if (b.Options.ScrambleEntries) {
                ScramblePart(piece.data(), n, stored, done);
                Write(b, at + done, piece.data(), n);
            }
            if (b.Options.WriteDigests && !Sha256Add(&hash, piece.data(), n))
                throw std::runtime_error("SHA-256 failed");
            done += n;
        }
    } catch (...) {
        if (b.Options.WriteDigests)
            Sha256Abandon(&hash);
        throw;
    }
    if (b.Options.WriteDigests && !Sha256End(&hash, digest))
        throw std::runtime_error("SHA-256 failed");
}

// ---- In memory ------------------------------------------------------------------

int WriteToVector(void* context, uint64_t offset, const unsigned char* bytes, uint32_t length)
{
    std::vector<unsigned char>* image = static_cast<std::vector<unsigned char>*>(context);
    // The vector only grows. The resize may move its storage, so data() is fetched after it.
    if (offset + length > image->size())
        image->resize((size_t)(offset + length));
    memcpy(image->data() + offset, bytes, length);
    return 1;
}

int ReadFromVector(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    const std::vector<unsigned char>* image = static_cast<const std::vector<unsigned char>*>(context);
    if (offset + length > image->size())
        return 0;
    memcpy(to, image->data() + offset, length);
    return 1;
}

int ReadContents(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    const std::vector<unsigned char>* contents = static_cast<const std::vector<unsigned char>*>(context);
    // Does no range check: TakeInput and CopyEntry keep offset plus length within the Size given
    // for the input.
    memcpy(to, contents->data() + offset, length);
    return 1;
}

} // namespace

void BeginArchive(ArchiveBuilder& b, const WriterOptions& options, const ArchiveOutput& output, uint64_t total,
                  WriterProgressFunction progress, void* context)
{
    b.Options = options;
    b.Output = output;
    b.Progress = progress;
    b.ProgressContext = context;
    b.Done = 0;
    b.Total = total;
    b.End = ArchiveHeaderSize;
    b.Records.clear();
    b.Digests.clear();
    // The header is written last; until then the image starts with zeros.
    unsigned char zeros[ArchiveHeaderSize] = {};
    Write(b, 0, zeros, sizeof zeros);
}

void AddArchiveEntry(ArchiveBuilder& b, const std::string& name, uint64_t timestamp, const EntryInput& input)
{
    CheckName(name);
    if (input.Size >= LargestImage)
        throw std::length_error("the entry \"" + name + "\" is 4 GiB or larger");
    if (b.Records.size() >= ArchiveEntryLimit)
        throw std::length_error("more than " + std::to_string(ArchiveEntryLimit) +
                                " entries: an archive may hold at most that many");

    const uint64_t at = b.End;
    // An entry below 1 MiB gets a buffer of its own size, perhaps not a multiple of 4; that is
    // fine because its stored bytes, never more than that, then go in one piece. An empty entry
    // still gets one byte, so the buffer is never empty.
    std::vector<unsigned char> piece((size_t)std::min<uint64_t>(CopyPiece, input.Size ? input.Size : 1));
    uint64_t stored = b.Options.CompressEntries ? CompressEntry(b, name, input, at) : 0;
    const bool compressed = stored != 0;
    if (!compressed) {
        // The stored size is known in advance, so this refuses the entry before copying; a
        // compressed size is known only afterwards and is checked below.
        CheckRoom(Padded(at + input.Size));
        CopyEntry(b, name, input, at, piece);
        stored = input.Size;
    }
    CheckRoom(Padded(at + stored));
    unsigned char digest[DigestLength] = {};
    FinishStoredBytes(b, at, (uint32_t)stored, piece, digest);
    // Zero fill up to a multiple of 16.
    static const unsigned char zeros[ArchiveDataAlignment] = {};
    // The fill is written out even where the output may already hold zeros, since a rewind can
    // leave old bytes there. With at = 16 and 33 stored bytes, 15 zeros go to offset 49 and End
    // becomes 64.
    Write(b, at + stored, zeros, (size_t)(Padded(at + stored) - (at + stored)));
    // End moves only now, so a failure while writing the contents or the fill leaves the next
    // entry's position unchanged.
    b.End = Padded(at + stored);

    ArchiveEntry r;
    // FinishArchive takes the records as raw bytes, so whatever is not set below must be zero, the
    // rest of the name field included.
    memset(&r, 0, sizeof r);
    memcpy(r.Name, name.data(), name.size());
    r.Compression = compressed ? EntryCompressedBit : 0;
    r.ScrambleMark = b.Options.ScrambleEntries ? EntryScrambledMark : 0;
    WriteLE64(r.Timestamp, timestamp);
    WriteLE32(r.ExpandedSize, (uint32_t)input.Size);
    WriteLE32(r.StoredSize, (uint32_t)stored);
    b.Records.push_back(r);
    // One digest per record, in the same order; RewindArchive relies on this when it cuts both to
    // the mark's count.
    if (b.Options.WriteDigests)
        b.Digests.insert(b.Digests.end(), digest, digest + DigestLength);
    b.Done += input.Size;
    if (b.Progress)
        b.Progress(b.Done, b.Total, b.ProgressContext);
}

void RewindArchive(ArchiveBuilder& b, const ArchiveMark& mark)
{
    b.End = mark.End;
    b.Done = mark.Done;
    // The mark must come from this same archive and not lie beyond its present end: resize would
    // otherwise add blank records instead of dropping some.
    b.Records.resize(mark.Records);
    if (b.Options.WriteDigests)
        b.Digests.resize(mark.Records * DigestLength);
}

uint64_t FinishArchive(ArchiveBuilder& b)
{
    const uint32_t count = (uint32_t)b.Records.size();
    // The digest block at the data-area end; the directory right behind it.
    std::vector<unsigned char> block;
    if (b.Options.WriteDigests) {
        uint32_t length = 0;
        if (!DigestBlockLength(count, &length))
            throw std::length_error("the archive would be 4 GiB or larger");
        block.assign(length, 0);
        WriteDigestBlockHead(block.data(), count);
        // The entry digests follow the header and directory digest, which is filled in further
        // down. The test avoids a memcpy from a possibly null pointer when there are no entries.
        if (!b.Digests.empty())
            memcpy(&block[DigestBlockHeaderDigest + DigestLength], b.Digests.data(), b.Digests.size());
    }
    const uint64_t directoryOffset = b.End + block.size();

    const unsigned char* raw = reinterpret_cast<const unsigned char*>(b.Records.data());
    std::vector<unsigned char> directory(raw, raw + b.Records.size() * sizeof(ArchiveEntry));
    // Compression comes before scrambling, so a reader has to undo them in the opposite order.
    if (b.Options.CompressDirectory)
        directory = CompressBlock(directory.data(), directory.size(), b.Options.Level);
    if (b.Options.ScrambleDirectory)
        ScrambleBlock(directory.data(), (uint32_t)directory.size());
    // Must stay ahead of the header, where the directory offset is narrowed to 32 bits.
    CheckRoom(directoryOffset + directory.size());

    uint32_t flags = (b.Options.CompressDirectory ? ArchiveFlagCompressed : 0) |
                     (b.Options.ScrambleDirectory ? ArchiveFlagScrambled : 0) |
                     (b.Options.WriteDigests ? ArchiveFlagDigests : 0);
    unsigned char header[ArchiveHeaderSize];
    memcpy(header, ArchiveMagic, sizeof ArchiveMagic);
    WriteLE32(&header[4], flags);
    WriteLE32(&header[8], (uint32_t)directoryOffset);
    WriteLE32(&header[12], count);

    if (b.Options.WriteDigests) {
        // Needs the finished header and the directory in its final, compressed and scrambled form.
        // The block's own digest, its last 32 bytes, must follow, because it covers the digest
        // stored here.
        if (!HeaderAndDirectoryDigest(header, directory.data(), (uint32_t)directory.size(),
                                      &block[DigestBlockHeaderDigest]))
            throw std::runtime_error("SHA-256 is not available on this system");
        if (!Sha256Of(block.data(), block.size() - DigestLength, &block[block.size() - DigestLength]))
            throw std::runtime_error("SHA-256 is not available on this system");
        Write(b, b.End, block.data(), block.size());
    }
    Write(b, directoryOffset, directory.data(), directory.size());
    Write(b, 0, header, sizeof header);
    return directoryOffset + directory.size();
}

std::vector<unsigned char> BuildArchive(const std::vector<WriterEntry>& entries, const WriterOptions& options,
                                        WriterProgressFunction progress, void* context)
{
    uint64_t total = 0;
    for (const WriterEntry& e : entries) {
        CheckName(e.Name);
        if (e.Contents.size() >= LargestImage)
            throw std::length_error("the entry \"" + e.Name + "\" is 4 GiB or larger");
        total += e.Contents.size();
    }
    std::vector<unsigned char> image;
    ArchiveBuilder b;
    BeginArchive(b, options, ArchiveOutput{ WriteToVector, ReadFromVector, &image }, total, progress, context);
    for (const WriterEntry& e : entries) {
        // The cast only fits the contents into the void pointer; ReadContents turns it back into a
        // const vector and never writes to it.
        EntryInput input = { e.Contents.size(), ReadContents, const_cast<std::vector<unsigned char>*>(&e.Contents) };
        AddArchiveEntry(b, e.Name, e.Timestamp, input);
    }
    // FinishArchive runs before the resize and still writes into image through the builder's
    // context pointer.
    image.resize((size_t)FinishArchive(b));
    return image;
}
