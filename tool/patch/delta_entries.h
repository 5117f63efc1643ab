// Delta entries ("?N?name", archive/delta/delta_format.h) as qz2 reads them:
// list shows them, verify checks them (and, given an old game folder, what
// they make from it), extract rebuilds the new file from an old one, check
// counts them as providing their file.
#ifndef TOOL_PATCH_DELTA_ENTRIES_H
#define TOOL_PATCH_DELTA_ENTRIES_H

#include <stdint.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// ---- The old game folder (extract --old, verify --old) ----

// The delta entries of each file, in entry order, by the NameKey of the
// file's name.
typedef std::map<std::u32string, std::vector<size_t>> DeltasByName;
DeltasByName FindDeltas(const ArchiveView& archive);

// The first entry that the updater's look-up finds for key, or -1.
long FindEntry(const ArchiveView& archive, const std::u32string& key);

// The old game folder's file for the file of key (name: its name, code page
// 932), by the path that the patch's script writes. Throws ToolError when
// the archive has no UPDATE.INI or its script writes no such file.
std::filesystem::path OldFileFor(const ArchiveView& archive, const std::filesystem::path& oldFolder,
                                 const std::u32string& key, const std::string& name);

// How a file is made from its old file through one of its deltas.
struct OldVersionMatch {
    size_t Delta;          // the delta entry whose old (or new) file it is
    bool AlreadyNew;       // the old file is already that delta's new file
    uint64_t NewSize;      // the new file's size
};

// Which of the deltas (entry indexes) the old file serves: the first whose
// old or new file it is (size and SHA-256). False when it is not a regular
// file or is none of them. Throws ToolError when a delta is damaged
// (DeltaEntryProblem) or the file cannot be read.
bool MatchOldVersion(const ArchiveView& archive, const std::vector<size_t>& deltas,
                     const std::filesystem::path& oldFile, OldVersionMatch* match);

#endif
