// qz2 extract: writes entries of an archive (all, or those named) as files
// with their timestamps. Delta entries make their file only from an old
// version of it (--old, the old game folder); without it they are passed
// over.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "archive/format/layout.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/patch/delta_entries.h"
#include "tool/files.h"
#include "tool/names.h"
#include "tool/options.h"
#include "tool/progress.h"
#include "tool/script/script_paths.h"

namespace fs = std::filesystem;

namespace {

struct Chosen {
    size_t index;
    fs::path target;
    fs::path oldFile;          // for a delta entry: the old file it is applied to
    bool copyOld;              // the old file is already the new one
    std::string name;          // the file's name, code page 932
};

// The deltas of each file, by the NameKey of its name.
typedef std::map<std::u32string, std::vector<size_t>> DeltasByName;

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

// The first entry that the updater's look-up finds for key, or -1.
long FindEntry(const ArchiveView& archive, const std::u32string& key)
{
    for (size_t i = 0; i < archive.Entries.size(); i++)
        if (NameKey(archive.Entries[i].Name) == key)
            return (long)i;
    return -1;
}

// The old game folder's file for a delta's file, by the path that the
// patch's script writes.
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
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return oldFolder / fs::u8path(path);
}

// How the file of these deltas is made from the old folder: the delta whose
// old version it holds, or the old file itself when it is already the new
// one. False when it holds none of them.
bool MatchOldVersion(const ArchiveView& archive, const std::vector<size_t>& deltas, const fs::path& oldFile,
                     Chosen* chosen)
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
        if (size == header.NewSize && memcmp(digest, header.NewDigest, 32) == 0) {
            chosen->index = i;
            chosen->copyOld = true;
            return true;
        }
        if (size == header.OldSize && memcmp(digest, header.OldDigest, 32) == 0) {
            chosen->index = i;
            chosen->copyOld = false;
            return true;
        }
    }
    return false;
}

// The entries to write: the ones named, each found as the updater finds it
// (the first entry of that name without regard to case), or all of them but
// those that an earlier entry of the same name hides. A file with deltas is
// made from the old folder when given and it holds one of the delta's old
// versions, else from its whole entry; without either it is an error when
// named and passed over otherwise.
std::vector<Chosen> ChooseEntries(const ArchiveView& archive, const std::vector<std::string>& names,
                                  const fs::path& folder, const fs::path* oldFolder)
{
    std::vector<long> shadow = ShadowingEntries(archive);
    DeltasByName deltas = FindDeltas(archive);
    std::vector<std::u32string> keys;
    if (names.empty()) {
        for (size_t i = 0; i < archive.Entries.size(); i++)
            if (shadow[i] < 0 && DeltaEntryOf(archive, i, 0) < 0)
                keys.push_back(NameKey(archive.Entries[i].Name));
        for (const auto& d : deltas)
            if (FindEntry(archive, d.first) < 0)
                keys.push_back(d.first);
    } else {
        std::string missing;
        for (const std::string& word : names) {
            std::u32string key = NameKey(ArchiveNameFromArgument(word));
            if (FindEntry(archive, key) < 0 && !deltas.count(key))
                missing += std::string(missing.empty() ? "" : ", ") + "\"" + word + "\"";
            keys.push_back(key);
        }
        if (!missing.empty())
            throw ToolError(archive.Path + ": no entry " + missing);
    }
    std::vector<Chosen> chosen;
    std::string tooLong;
    for (const std::u32string& key : keys) {
        long whole = FindEntry(archive, key);
        auto d = deltas.find(key);
        Chosen c = { whole >= 0 ? (size_t)whole : 0, fs::path(), fs::path(), false, std::string() };
        std::string name;
        if (d != deltas.end())
            DeltaEntryOf(archive, d->second[0], &name);
        else
            name = archive.Entries[c.index].Name;
        if (d != deltas.end() && oldFolder) {
            c.oldFile = OldFileFor(archive, *oldFolder, key, name);
            if (!MatchOldVersion(archive, d->second, c.oldFile, &c)) {
                if (whole < 0)
                    throw ToolError(ShownPath(c.oldFile) + ": matches none of the versions that the deltas of " +
                                    DisplayName(name) + " were made from, and the archive has no whole entry of it");
                c.oldFile.clear();
            }
        } else if (d != deltas.end() && whole < 0) {
            if (!names.empty())
                throw ToolError(archive.Path + ": " + DisplayName(name) + " is in the archive only as deltas: "
                                "pass --old OLD_GAME_DIR to make it from its old version");
            fprintf(stderr, "qz2 extract: %s is in the archive only as deltas; passed over (--old OLD_GAME_DIR makes "
                            "it from its old version)\n", DisplayName(name).c_str());
            continue;
        }
        c.name = name;
        c.target = ExtractPathFor(folder, name);
        if (!HostCanHoldName(c.target.filename()))
            tooLong += std::string(tooLong.empty() ? "" : "\n") + HostNameTooLong(name, c.target.filename());
        chosen.push_back(c);
    }
    if (!tooLong.empty())
        throw ToolError(tooLong);
    return chosen;
}

void CopyFilePieces(const fs::path& from, const EntrySink& sink)
{
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), (std::streamsize)buffer.size());
        sink(reinterpret_cast<const unsigned char*>(buffer.data()), (size_t)in.gcount());
    }
    if (in.bad() || !in.eof())
        throw ToolError(ShownPath(from) + ": read failed");
}

} // namespace

int ExtractCommand(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, { { "-C|--directory", "a folder" }, { "--old", "a folder" } });
    if (line.Operands.empty())
        throw UsageError("wants an archive");
    const std::string archivePath = line.Operands[0];
    const std::vector<std::string> names(line.Operands.begin() + 1, line.Operands.end());
    const fs::path folder = fs::u8path(OptionValue(line, "-C", "."));
    const fs::path oldFolder = fs::u8path(OptionValue(line, "--old"));
    std::error_code ec;
    if (!oldFolder.empty() && !fs::is_directory(oldFolder, ec))
        throw ToolError(ShownPath(oldFolder) + ": no such folder");

    ArchiveView archive = LoadArchive(archivePath);
    std::vector<Chosen> chosen = ChooseEntries(archive, names, folder, oldFolder.empty() ? 0 : &oldFolder);

    // Every entry is read through (its digest, its stream, its size; a
    // delta's every operation) before the first file is written: a damaged
    // entry writes nothing at all. Then each is read again straight into its
    // file. Either way the contents pass through bounded buffers, whatever
    // an entry's size.
    {
        Progress progress("checking " + archivePath);
        for (size_t k = 0; k < chosen.size(); k++) {
            CheckEntry(archive, chosen[k].index);
            progress.Update(k + 1, chosen.size());
        }
    }
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            throw ToolError(ShownPath(folder) + ": cannot create the folder: " + ec.message());
    }
    for (size_t k = 0; k < chosen.size(); k++) {
        const Chosen& c = chosen[k];
        const ArchiveEntry* e = &archive.Entries[c.index];
        OutputFile file(c.target.u8string());
        EntrySink sink = [&file](const unsigned char* bytes, size_t length) { file.Write(bytes, length); };
        if (c.oldFile.empty()) {
            ReadEntryPieces(archive, c.index, sink);
        } else if (c.copyOld) {
            CopyFilePieces(c.oldFile, sink);
        } else {
            ApplyDeltaEntry(archive, c.index, c.oldFile, sink);
        }
        file.Commit();
        SetFileTimes(c.target, EntryTimestamp(e));
        printf("%s%s\n", DisplayName(c.name).c_str(),
               c.oldFile.empty() ? "" : c.copyOld ? " (the old file is already the new one)" : " (from its old version)");
    }
    return 0;
}
