// The writer of the updater's archive format (the publisher's side): an image
// with header, data area and directory, each entry compressed and scrambled
// as asked. The image is written progressively to an output that can be
// read back (ArchiveBuilder), entries read from their inputs piece by piece,
// in bounded memory whatever their size; BuildArchive is the same in memory.
// Portable.
#ifndef ARCHIVE_ARCHIVE_WRITER_H
#define ARCHIVE_ARCHIVE_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "archive/codec/compress.h"
#include "archive/format/format.h"

struct WriterOptions {
    bool CompressEntries = true;          // compressed where that is smaller, else stored
    CompressLevel Level = CompressDefault;  // for the entries and the directory
    bool ScrambleEntries = false;
    bool CompressDirectory = true;
    bool ScrambleDirectory = false;
    bool WriteDigests = true;             // the digest block (archive/format/digest_block.h); off only for
                                          // archives as they were before it
};

// Called now and then with the input bytes done so far and their total.
typedef void (*WriterProgressFunction)(uint64_t done, uint64_t total, void* context);

// Where the image goes: length bytes at offset, and the same read back (the
// writer reads an entry's stored bytes once more to scramble and hash them).
// Each returns 1 on success; on 0 the writer throws std::runtime_error. They
// may also throw, and the writer passes that on.
struct ArchiveOutput {
    int (*Write)(void* context, uint64_t offset, const unsigned char* bytes, uint32_t length);
    int (*Read)(void* context, uint64_t offset, unsigned char* to, uint32_t length);
    void* Context;
};

// An entry's contents: Size bytes, read in pieces by offset (an entry that
// does not compress is read twice). Read returns 1 on success; on 0 the
// writer throws std::runtime_error.
struct EntryInput {
    uint64_t Size;
    int (*Read)(void* context, uint64_t offset, unsigned char* to, uint32_t length);
    void* Context;
};

// An archive being written: BeginArchive, AddArchiveEntry for each entry in
// directory order, FinishArchive. The builder holds the directory records
// and digests (312 bytes an entry) and buffers of a few MiB, never an entry.
struct ArchiveBuilder {
    WriterOptions Options;
    ArchiveOutput Output;
    WriterProgressFunction Progress;
    void* ProgressContext;
    uint64_t Done, Total;                 // input bytes, for progress
    uint64_t End;                         // where the next entry's stored bytes go
    std::vector<ArchiveEntry> Records;
    std::vector<unsigned char> Digests;   // 32 bytes an entry
};

// total: the input bytes of all entries to come, for progress only.
void BeginArchive(ArchiveBuilder& b, const WriterOptions& options, const ArchiveOutput& output,
                  uint64_t total = 0, WriterProgressFunction progress = 0, void* context = 0);

// Compresses (where that is smaller), scrambles, hashes and writes one
// entry. Throws std::invalid_argument for a name that is empty, of 260
// bytes or more, or holds a NUL, std::length_error for an entry of 4 GiB
// or more or an image that would reach 4 GiB, and std::runtime_error when
// an input or the output fails or the digests cannot be computed. Names are
// not compared: the caller refuses duplicates.
void AddArchiveEntry(ArchiveBuilder& b, const std::string& name, uint64_t timestamp, const EntryInput& input);

// Where a builder stands between two entries. RewindArchive drops the
// entries added since the mark (an input that turned out to have changed
// while it was read): the next entry's bytes go where theirs went. The
// output may then hold stale bytes behind the finished image, which the
// caller cuts off at the size that FinishArchive returns.
struct ArchiveMark {
    uint64_t End, Done;
    size_t Records;
};
inline ArchiveMark MarkArchive(const ArchiveBuilder& b)
{
    return ArchiveMark{ b.End, b.Done, b.Records.size() };
}
void RewindArchive(ArchiveBuilder& b, const ArchiveMark& mark);

// The digest block (when asked for), the directory and the header. Returns
// the image's size. Throws as AddArchiveEntry.
uint64_t FinishArchive(ArchiveBuilder& b);

// ---- In memory -------------------------------------------------------------------

struct WriterEntry {
    std::string Name;                     // bytes as stored: code page 932, 1 to 259 bytes
    uint64_t Timestamp = 0;               // FILETIME count
    std::vector<unsigned char> Contents;
};

// The archive image of the entries, in their order. Throws as
// AddArchiveEntry.
std::vector<unsigned char> BuildArchive(const std::vector<WriterEntry>& entries, const WriterOptions& options,
                                        WriterProgressFunction progress = 0, void* context = 0);

#endif
