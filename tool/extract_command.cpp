// qz2 extract: writes entries of an archive (all, or those named) as files
// with their timestamps, all or none: the files are put in place only once
// every one came out right, and only when the drive holds them all. Delta
// entries make their file only from an old version of it (--old, the old
// game folder); without it they are passed over.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "archive/format/layout.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/files.h"
#include "tool/names.h"
#include "tool/options.h"
#include "tool/patch/delta_entries.h"
#include "tool/progress.h"

namespace fs = std::filesystem;

namespace {

struct Chosen {
    size_t index;
    fs::path target;
    fs::path oldFile;          // for a delta entry: the old file it is applied to
    bool copyOld;              // the old file is already the new one
    std::string name;          // the file's name, code page 932
    uint64_t size;             // the file's size
};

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
        Chosen c = { whole >= 0 ? (size_t)whole : 0, fs::path(), fs::path(), false, std::string(), 0 };
        std::string name;
        if (d != deltas.end())
            DeltaEntryOf(archive, d->second[0], &name);
        else
            name = archive.Entries[c.index].Name;
        if (d != deltas.end() && oldFolder) {
            c.oldFile = OldFileFor(archive, *oldFolder, key, name);
            OldVersionMatch match;
            if (MatchOldVersion(archive, d->second, c.oldFile, &match)) {
                c.index = match.Delta;
                c.copyOld = match.AlreadyNew;
                c.size = match.NewSize;
            } else {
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
        if (c.oldFile.empty())
            c.size = EntryExpandedSize(&archive.Entries[c.index]);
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

// Refuses, before anything is written, files that the drive of folder
// cannot hold: they all lie there at once, as temporary files, before the
// first is put in place, so each is counted with the ones before it. A
// drive whose free space cannot be told is not refused here (a write that
// fails still fails the run).
void CheckFreeSpace(const std::vector<Chosen>& chosen, const fs::path& folder)
{
    std::error_code ec;
    fs::path drive = fs::absolute(folder, ec);
    if (ec)
        return;
    while (!fs::exists(drive, ec) && drive.has_parent_path() && drive.parent_path() != drive)
        drive = drive.parent_path();
    fs::space_info space = fs::space(drive, ec);
    if (ec)
        return;
    uint64_t before = 0;
    for (const Chosen& c : chosen) {
        if (c.size > space.available || before > space.available - c.size)
            throw ToolError(ShownPath(c.target) + ": the new file of " + std::to_string(c.size) +
                            " bytes does not fit on the drive of " + ShownPath(folder) + " (" +
                            std::to_string(space.available) + " bytes free" +
                            (before ? ", " + std::to_string(before) + " of them for the files before it" : "") +
                            "); nothing written");
        before += c.size;
    }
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
    // delta's every operation) before the first file is written, and the
    // files must fit on the drive together. Then each is read again straight
    // into a temporary file beside its target; the files are put in place
    // only once every one came out whole and right (what a delta makes is
    // checked against the new file's SHA-256), so that a failure leaves
    // nothing in the output folder (short of a rename failing while they
    // are put in place: the files before it stay). The contents pass
    // through bounded buffers, whatever an entry's size.
    {
        Progress progress("checking " + archivePath);
        for (size_t k = 0; k < chosen.size(); k++) {
            CheckEntry(archive, chosen[k].index);
            progress.Update(k + 1, chosen.size());
        }
    }
    CheckFreeSpace(chosen, folder);
    bool created = false;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            throw ToolError(ShownPath(folder) + ": cannot create the folder: " + ec.message());
        created = true;
    }
    try {
        std::vector<std::unique_ptr<OutputFile>> files;
        for (const Chosen& c : chosen) {
            files.emplace_back(new OutputFile(c.target.u8string()));
            OutputFile* file = files.back().get();
            EntrySink sink = [file](const unsigned char* bytes, size_t length) { file->Write(bytes, length); };
            if (c.oldFile.empty()) {
                ReadEntryPieces(archive, c.index, sink);
            } else if (c.copyOld) {
                CopyFilePieces(c.oldFile, sink);
            } else {
                ApplyDeltaEntry(archive, c.index, c.oldFile, sink);
            }
            file->Close();
        }
        for (size_t k = 0; k < chosen.size(); k++) {
            const Chosen& c = chosen[k];
            files[k]->Commit();
            SetFileTimes(c.target, EntryTimestamp(&archive.Entries[c.index]));
            printf("%s%s\n", DisplayName(c.name).c_str(),
                   c.oldFile.empty() ? "" : c.copyOld ? " (the old file is already the new one)" : " (from its old version)");
        }
    } catch (...) {
        if (created)
            fs::remove(folder, ec);   // only when empty: a folder made by this run and left with nothing
        throw;
    }
    return 0;
}
