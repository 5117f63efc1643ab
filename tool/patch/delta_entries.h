// Delta entries ("?N?name", archive/delta/delta_format.h) as qz2 reads them:
// list shows them, verify checks them, extract rebuilds the new file from
// an old one, check counts them as providing their file.
#ifndef TOOL_PATCH_DELTA_ENTRIES_H
#define TOOL_PATCH_DELTA_ENTRIES_H

#include <filesystem>
#include <string>

#include "archive/delta/delta_format.h"
#include "tool/archive_file.h"

// The file name of a delta entry (code page 932) and its old version's
// number, or -1 for an entry that is no delta.
int DeltaEntryOf(const ArchiveView& archive, size_t index, std::string* fileName);

// What is wrong with the delta entry at index, or "": stored compressed or
// scrambled (the updater applies a delta where it lies), a header that is
// no delta's, a time that is not the entry's, or a damaged delta. *header
// is filled when the header could be read.
std::string DeltaEntryProblem(const ArchiveView& archive, size_t index, DeltaHeader* header);

// Rebuilds the new file from oldFile into sink, in order. Throws ToolError
// naming the file when oldFile is not the version the delta was made from
// (size or SHA-256), when the delta is damaged or when what comes out is not
// the new file (SHA-256): the sink may then have had part of it.
void ApplyDeltaEntry(const ArchiveView& archive, size_t index, const std::filesystem::path& oldFile,
                     const EntrySink& sink);

// SHA-256 of a file, read in pieces. Throws ToolError naming it.
void FileDigest(const std::filesystem::path& file, unsigned char digest[32], uint64_t* size);

#endif
