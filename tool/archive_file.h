// An archive as the publisher's tool reads it: from a .qz2 file or from the
// payload resource of a bound updater, mapped into memory, with every bound
// and (where the archive carries them) every digest checked.
#ifndef TOOL_ARCHIVE_FILE_H
#define TOOL_ARCHIVE_FILE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/digest_block.h"
#include "archive/format/format.h"

struct ArchiveView {
    std::string Path;                    // the file named on the command line
    std::string Source;                  // "" or how the archive was found in the file
    std::shared_ptr<const void> Owner;   // keeps Image valid (the file's mapping)
    const unsigned char* Image = 0;      // the archive's bytes
    uint32_t ImageSize = 0;
    uint32_t Flags = 0;
    uint32_t DirectoryOffset = 0;
    std::vector<ArchiveEntry> Entries;   // unscrambled and expanded
    std::vector<uint64_t> DataOffsets;   // where each entry's stored bytes begin
    bool HasDigests = false;             // Digests located and the header and directory match theirs
    DigestBlock Digests = {};
};

// Reads an archive file or a bound updater and decodes its directory.
// Throws ToolError saying what is wrong: no payload resource, no "QZ2"
// magic, a directory outside the file, an invalid directory stream, a name
// without its NUL, a damaged digest block, a header or directory that does
// not match its digest.
ArchiveView LoadArchive(const std::string& path);

// The same for bytes in memory (a file's contents, named by path in
// messages); owner keeps them valid, or is empty when the caller does.
ArchiveView LoadArchiveBytes(const std::string& path, const unsigned char* bytes, size_t size,
                             std::shared_ptr<const void> owner);

// What is wrong with an entry's stored bytes, without expanding them (outside
// the image, sizes that do not fit its form), or "".
std::string EntryBoundsProblem(const ArchiveView& archive, size_t index);

// Hands the entry's contents to sink in order, in pieces of at most 1 MiB,
// through bounded buffers whatever the entry's size (a stored entry straight
// from the mapping). Throws ToolError when its bytes lie outside the image,
// do not match their digest, or do not expand to exactly ExpandedSize; when
// a stream turns out invalid, the sink may have had part of the contents.
typedef std::function<void(const unsigned char* bytes, size_t length)> EntrySink;
void ReadEntryPieces(const ArchiveView& archive, size_t index, const EntrySink& sink);

// Reads the entry through (digest, stream and size) without keeping its
// contents. Throws ToolError as ReadEntryPieces does.
void CheckEntry(const ArchiveView& archive, size_t index);

// For each entry, the index of an earlier entry whose name is the same
// without regard to case (the updater always finds that one), or -1.
std::vector<long> ShadowingEntries(const ArchiveView& archive);

#endif
