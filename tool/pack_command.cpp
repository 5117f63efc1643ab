// qz2 pack: builds an archive from files and from the files directly inside
// folders.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/format/archive_writer.h"
#include "tool/command.h"
#include "tool/files.h"
#include "tool/names.h"
#include "tool/options.h"
#include "tool/progress.h"
#include "tool/pack_inputs.h"
#include "tool/script/script_check.h"
#include "tool/steady_read.h"

namespace fs = std::filesystem;

namespace {

// ---- The archive written to its file, the entries read from theirs ------------

int WriteArchive(void* context, uint64_t offset, const unsigned char* bytes, uint32_t length)
{
    // The context is the OutputFile that PackWithEntries hands over in ArchiveOutput. The result
    // is always 1, so a failure can leave here only as an exception.
    static_cast<OutputFile*>(context)->WriteAt(offset, bytes, length);
    return 1;
}

int ReadArchive(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    static_cast<OutputFile*>(context)->ReadAt(offset, to, length);
    return 1;
}

// The context of ReadInputFile for one try at one file; name is already in the form for messages.
struct InputFile {
    std::string name;
    std::ifstream in;
};

int ReadInputFile(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    InputFile* f = static_cast<InputFile*>(context);
    // A read that ran into the end leaves the stream's fail bit set, and seekg does nothing while
    // it is set.
    f->in.clear();
    f->in.seekg((std::streamoff)offset);
    f->in.read((char*)to, (std::streamsize)length);
    // One test covers a failed seek, a read error and a file that ended early, as all of them
    // deliver fewer bytes than asked.
    if ((uint32_t)f->in.gcount() != length)
        throw ToolError(f->name + ": read failed, or the file shrank while it was packed");
    return 1;
}

// Serves the converted texts and the entries from memory alike. It does not check the range, so
// offset + length must stay within the size given in EntryInput.
int ReadConverted(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    const std::vector<unsigned char>* text = static_cast<const std::vector<unsigned char>*>(context);
    memcpy(to, text->data() + offset, length);
    return 1;
}

void ReportProgress(uint64_t done, uint64_t total, void* progress)
{
    static_cast<Progress*>(progress)->Update(done, total);
}

// The update script's findings on stderr; errors refuse the pack. An
// archive without a script is packed with a warning: it is no update, but
// may be meant for something else.
void CheckBeforePacking(const std::vector<PackInput>& files, const ConvertedTexts& converted,
                        const std::vector<MemoryEntry>& more)
{
    bool hasScript = false;
    // NameKey ignores case, so "update.ini" counts too. Only the files are searched, not the
    // entries in more.
    for (const PackInput& f : files)
        hasScript = hasScript || NameKey(f.Name) == NameKey("UPDATE.INI");
    if (!hasScript) {
        fprintf(stderr, "qz2 pack: warning: no UPDATE.INI among the files: the updater cannot run this archive\n");
        return;
    }
    size_t errors = 0;
    std::vector<std::string> moreNames;
    for (const MemoryEntry& e : more)
        moreNames.push_back(e.Name);
    for (const ScriptFinding& f : CheckPackInputs(files, converted, moreNames)) {
        fprintf(stderr, "%s\n", FormatFinding(f).c_str());
        // Findings are all printed before the pack is refused, but only those marked as errors
        // refuse it.
        errors += f.Error;
    }
    if (errors)
        throw ToolError("the update has " + std::to_string(errors) + " error" + (errors == 1 ? "" : "s") +
                        " that the updater would stop at (above); fix them, or pack with --no-check");
}

} // namespace

int PackCommand(const Arguments& arguments)
{
    return PackWithEntries(arguments, {});
}

// Reads the options, collects and checks the inputs, converts texts and adds up the sizes, and
// only then creates the output, so that a pack refused for its arguments, names, script or sizes
// has written nothing. The entries in more follow the files in the archive.
int PackWithEntries(const Arguments& arguments, const std::vector<MemoryEntry>& more)
{
    CommandLine line = ReadCommandLine(arguments, {
        { "-o|--output", "the archive to write" }, LevelRule, { "--store", 0 }, { "--compress", 0 },
        { "--scramble", 0 }, { "--plain-directory", 0 }, { "--compressed-directory", 0 },
        { "--scramble-directory", 0 }, { "--utf8-texts", 0 }, { "--no-check", 0 }, { "--follow-links", 0 } });
    WriterOptions options;
    options.Level = LevelOption(line, options.Level);
    // Of --store and --compress, and of the two directory forms, the last one given holds.
    for (const auto& given : line.Given) {
        // When neither switch of a pair is given, the default of WriterOptions stays.
        if (given.first == "--store" || given.first == "--compress")
            options.CompressEntries = given.first == "--compress";
        if (given.first == "--plain-directory" || given.first == "--compressed-directory")
            options.CompressDirectory = given.first == "--compressed-directory";
    }
    // The switch can only turn scrambling on; a default that is already on stays on.
    options.ScrambleEntries = options.ScrambleEntries || HasOption(line, "--scramble");
    options.ScrambleDirectory = options.ScrambleDirectory || HasOption(line, "--scramble-directory");
    const bool utf8 = HasOption(line, "--utf8-texts"), check = !HasOption(line, "--no-check"),
               followLinks = HasOption(line, "--follow-links");
    const std::string output = OptionValue(line, "-o");
    const std::vector<std::string>& inputs = line.Operands;
    if (output.empty())
        throw UsageError("wants -o OUT.qz2, the archive to write");
    if (inputs.empty())
        throw UsageError("wants at least one file or folder to pack");

    std::vector<PackInput> files = CollectInputs(inputs, followLinks);
    RefuseEqualNames(files);
    for (const PackInput& f : files) {
        std::string warning = InstallRoomWarning(f.Name);
        if (!warning.empty())
            fprintf(stderr, "qz2 pack: warning: %s: %s\n", ShownPath(f.File).c_str(), warning.c_str());
    }

    // The result is keyed by index into files, so files must keep its order and length from here
    // to the last message.
    ConvertedTexts converted = ConvertTexts(files, utf8);
    if (check)
        CheckBeforePacking(files, converted, more);
    // For a converted text this is the size of the stored entry. For other files it only feeds the
    // size check and the progress total, as the read below takes its own size.
    std::vector<uint64_t> sizes(files.size());
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); i++) {
        std::error_code ec;
        // Converted texts count with their code page 932 bytes, not with the size on disk.
        sizes[i] = converted.count(i) ? converted[i].size() : (uint64_t)fs::file_size(files[i].File, ec);
        if (ec)
            throw ToolError(ShownPath(files[i].File) + ": cannot read its size: " + ec.message());
        // 0xFFFFFFFF itself is refused as well; the largest entry accepted here is one byte
        // smaller.
        if (sizes[i] >= 0xFFFFFFFFu)
            throw ToolError(ShownPath(files[i].File) + ": too large for an entry (4 GiB and more)");
        total += sizes[i];
    }
    for (const MemoryEntry& e : more)
        total += e.Contents.size();

    // Written progressively into a temporary file beside the output, put in
    // place when complete.
    OutputFile out(output);
    uint64_t imageSize = 0;
    try {
        // Lives inside the try block, so it is gone before the summary is printed.
        Progress progress("packing " + output);
        ArchiveBuilder builder;
        BeginArchive(builder, options, ArchiveOutput{ WriteArchive, ReadArchive, &out }, total, ReportProgress,
                     &progress);
        for (size_t i = 0; i < files.size(); i++) {
            const std::string path = ShownPath(files[i].File);
            auto text = converted.find(i);
            // A converted text is already complete in memory, so it cannot change under the read
            // and needs no second try.
            if (text != converted.end()) {
                AddArchiveEntry(builder, files[i].Name, LastWriteTime(files[i].File),
                                EntryInput{ sizes[i], ReadConverted, &text->second });
                continue;
            }
            // Its size and time as the read found them; a file that changed
            // under the read is packed again over its first try.
            const ArchiveMark mark = MarkArchive(builder);
            ReadSteadily(files[i].File, [&](const FileState& state) {
                // Comes first because this function may run again for the same file: it drops what
                // the last try wrote, where the entry would otherwise be added twice. On the first
                // try it returns to the mark just taken.
                RewindArchive(builder, mark);
                // Opened anew for each try. EntryInput points to this local object, so it is valid
                // only until the call below returns.
                InputFile file{ path, std::ifstream(files[i].File, std::ios::binary) };
                if (!file.in)
                    throw ToolError(path + ": cannot open: " + strerror(errno));
                AddArchiveEntry(builder, files[i].Name, state.LastWrite, EntryInput{ state.Size, ReadInputFile, &file });
            });
        }
        // Stored as they are: the updater reads them where they lie.
        builder.Options.CompressEntries = false;
        // Changed only after the loop over the files, whose entries still need the options from
        // the command line.
        builder.Options.ScrambleEntries = false;
        for (const MemoryEntry& e : more)
            AddArchiveEntry(builder, e.Name, e.Timestamp,
                            EntryInput{ e.Contents.size(), ReadConverted, const_cast<std::vector<unsigned char>*>(&e.Contents) });
        total = builder.Done;                 // the sizes as the reads found them
        imageSize = FinishArchive(builder);
        // A try that was rewound may have written further than the final archive reaches; the rest
        // would stay behind its end.
        if (out.Size() > imageSize)
            out.CutTo(imageSize);
    } catch (const std::length_error& e) {
        // length_error and invalid_argument are logic errors, which the runtime_error handler
        // below would not catch.
        throw ToolError(e.what());
    } catch (const std::invalid_argument& e) {
        throw ToolError(e.what());
    } catch (const std::runtime_error& e) {
        // A ToolError goes on unchanged, with the message it was given; other runtime errors get
        // the output's name put in front.
        if (dynamic_cast<const ToolError*>(&e))
            throw;
        throw ToolError(output + ": " + e.what());
    }
    // Reached only when the archive is complete, as an exception above leaves the function before
    // the temporary file can take the place of the output.
    out.Commit();
    for (const auto& text : converted)
        printf("%s: UTF-8 text, stored in code page 932\n", ShownPath(files[text.first].File).c_str());
    size_t count = files.size() + more.size();
    printf("%s: %zu entr%s, %llu bytes packed into %llu bytes\n", output.c_str(), count, count == 1 ? "y" : "ies", (unsigned long long)total, (unsigned long long)imageSize);
    return 0;
}
