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
#include "tool/host_files.h"
#include "tool/names.h"
#include "tool/progress.h"
#include "tool/script_texts.h"

namespace fs = std::filesystem;

namespace {

struct PackInput {
    fs::path File;
    std::string Name;        // code page 932
};

// The files named on the command line, folders replaced by the files
// directly inside them, each with its entry name.
std::vector<PackInput> CollectInputs(const std::vector<std::string>& words)
{
    std::vector<PackInput> inputs;
    std::string problems;
    for (const std::string& word : words) {
        fs::path path = fs::u8path(word);
        std::error_code ec;
        fs::file_status status = fs::status(path, ec);
        std::vector<fs::path> files;
        if (fs::is_directory(status)) {
            files = FilesInFolder(path);
        } else if (fs::is_regular_file(status)) {
            files.push_back(path);
        } else if (!fs::exists(status)) {
            throw ToolError(word + ": no such file or folder");
        } else {
            throw ToolError(word + ": neither a file nor a folder");
        }
        for (const fs::path& f : files) {
            try {
                inputs.push_back({ f, ArchiveNameOf(f) });
            } catch (const ToolError& e) {
                problems += std::string(problems.empty() ? "" : "\n") + e.what();
            }
        }
    }
    if (!problems.empty())
        throw ToolError(problems);
    return inputs;
}

// Two names that the updater's case-insensitive look-up cannot tell apart.
void RefuseEqualNames(const std::vector<PackInput>& inputs)
{
    std::map<std::u32string, size_t> seen;
    std::string problems;
    for (size_t i = 0; i < inputs.size(); i++) {
        auto inserted = seen.insert({ NameKey(inputs[i].Name), i });
        if (inserted.second)
            continue;
        const PackInput& first = inputs[inserted.first->second];
        problems += std::string(problems.empty() ? "" : "\n") + "the names \"" + DisplayName(first.Name) + "\" (" +
                    first.File.u8string() + ") and \"" + DisplayName(inputs[i].Name) + "\" (" + inputs[i].File.u8string() +
                    ") are the same without regard to case; the updater would only ever find the first";
    }
    if (!problems.empty())
        throw ToolError(problems);
}

// The first input of a name, or inputs.size().
size_t FirstNamed(const std::vector<PackInput>& inputs, const std::string& name)
{
    for (size_t i = 0; i < inputs.size(); i++)
        if (NameKey(inputs[i].Name) == NameKey(name))
            return i;
    return inputs.size();
}

bool FileStartsWithUtf8Mark(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(3);
    in.read((char*)head.data(), 3);
    head.resize((size_t)in.gcount());
    return ::StartsWithUtf8Mark(head);
}

// The script, then the agreement texts that it names, converted from UTF-8
// to code page 932: those that start with a UTF-8 byte-order mark, or all of
// them when utf8 is set. The updater finds the first entry of a name. These
// few texts are held in memory (converted[i] for input i); every other input
// is read from its file as it is packed.
std::map<size_t, std::vector<unsigned char>> ConvertTexts(const std::vector<PackInput>& files, bool utf8)
{
    std::map<size_t, std::vector<unsigned char>> converted;
    auto convert = [&](size_t i) {
        if (converted.count(i) || (!utf8 && !FileStartsWithUtf8Mark(files[i].File)))
            return;
        converted[i] = Utf8TextToCodePage932(ReadWholeFile(files[i].File.u8string()), files[i].File.u8string());
    };
    size_t script = FirstNamed(files, "UPDATE.INI");
    if (script == files.size())
        return converted;
    convert(script);
    std::vector<unsigned char> text =
        converted.count(script) ? converted[script] : ReadWholeFile(files[script].File.u8string());
    std::string problems;
    for (const std::string& name : AgreementEntryNames(std::string(text.begin(), text.end()))) {
        size_t i = FirstNamed(files, name);
        if (i == files.size())
            continue;
        try {
            convert(i);
        } catch (const ToolError& e) {
            problems += std::string(problems.empty() ? "" : "\n") + e.what();
        }
    }
    if (!problems.empty())
        throw ToolError(problems);
    return converted;
}

// ---- The archive written to its file, the entries read from theirs ------------

int WriteArchive(void* context, uint64_t offset, const unsigned char* bytes, uint32_t length)
{
    static_cast<OutputFile*>(context)->WriteAt(offset, bytes, length);
    return 1;
}

int ReadArchive(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    static_cast<OutputFile*>(context)->ReadAt(offset, to, length);
    return 1;
}

struct InputFile {
    std::string name;
    std::ifstream in;
};

int ReadInputFile(void* context, uint64_t offset, unsigned char* to, uint32_t length)
{
    InputFile* f = static_cast<InputFile*>(context);
    f->in.clear();
    f->in.seekg((std::streamoff)offset);
    f->in.read((char*)to, (std::streamsize)length);
    if ((uint32_t)f->in.gcount() != length)
        throw ToolError(f->name + ": read failed, or the file shrank while it was packed");
    return 1;
}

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

} // namespace

int PackCommand(const Arguments& arguments)
{
    WriterOptions options;
    bool utf8 = false;
    std::string output;
    std::vector<std::string> inputs;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& word = arguments[i];
        if (word == "-o" || word == "--output") {
            if (i + 1 == arguments.size())
                throw UsageError(word + " wants the archive to write");
            output = arguments[++i];
        } else if (ParseLevelOption(arguments, &i, &options.Level)) {
        } else if (word == "--store") {
            options.CompressEntries = false;
        } else if (word == "--compress") {
            options.CompressEntries = true;
        } else if (word == "--scramble") {
            options.ScrambleEntries = true;
        } else if (word == "--plain-directory") {
            options.CompressDirectory = false;
        } else if (word == "--compressed-directory") {
            options.CompressDirectory = true;
        } else if (word == "--scramble-directory") {
            options.ScrambleDirectory = true;
        } else if (word == "--utf8-texts") {
            utf8 = true;
        } else if (word.size() > 1 && word[0] == '-') {
            throw UsageError("unknown option " + word);
        } else {
            inputs.push_back(word);
        }
    }
    if (output.empty())
        throw UsageError("wants -o OUT.qz2, the archive to write");
    if (inputs.empty())
        throw UsageError("wants at least one file or folder to pack");

    std::vector<PackInput> files = CollectInputs(inputs);
    RefuseEqualNames(files);
    for (const PackInput& f : files) {
        std::string warning = InstallRoomWarning(f.Name);
        if (!warning.empty())
            fprintf(stderr, "qz2 pack: warning: %s: %s\n", f.File.u8string().c_str(), warning.c_str());
    }

    std::map<size_t, std::vector<unsigned char>> converted = ConvertTexts(files, utf8);
    std::vector<uint64_t> sizes(files.size());
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); i++) {
        std::error_code ec;
        sizes[i] = converted.count(i) ? converted[i].size() : (uint64_t)fs::file_size(files[i].File, ec);
        if (ec)
            throw ToolError(files[i].File.u8string() + ": cannot read its size: " + ec.message());
        if (sizes[i] >= 0xFFFFFFFFu)
            throw ToolError(files[i].File.u8string() + ": too large for an entry (4 GiB and more)");
        total += sizes[i];
    }

    // Written progressively into a temporary file beside the output, put in
    // place when complete.
    OutputFile out(output);
    uint64_t imageSize = 0;
    try {
        Progress progress("packing " + output);
        ArchiveBuilder builder;
        BeginArchive(builder, options, ArchiveOutput{ WriteArchive, ReadArchive, &out }, total, ReportProgress,
                     &progress);
        for (size_t i = 0; i < files.size(); i++) {
            const std::string path = files[i].File.u8string();
            uint64_t timestamp = LastWriteTime(files[i].File);
            auto text = converted.find(i);
            if (text != converted.end()) {
                AddArchiveEntry(builder, files[i].Name, timestamp,
                                EntryInput{ sizes[i], ReadConverted, &text->second });
                continue;
            }
            InputFile file{ path, std::ifstream(files[i].File, std::ios::binary) };
            if (!file.in)
                throw ToolError(path + ": cannot open: " + strerror(errno));
            AddArchiveEntry(builder, files[i].Name, timestamp, EntryInput{ sizes[i], ReadInputFile, &file });
        }
        imageSize = FinishArchive(builder);
    } catch (const std::length_error& e) {
        throw ToolError(e.what());
    } catch (const std::invalid_argument& e) {
        throw ToolError(e.what());
    } catch (const std::runtime_error& e) {
        if (dynamic_cast<const ToolError*>(&e))
            throw;
        throw ToolError(output + ": " + e.what());
    }
    out.Commit();
    for (const auto& text : converted)
        printf("%s: UTF-8 text, stored in code page 932\n", files[text.first].File.u8string().c_str());
    printf("%s: %zu entr%s, %llu bytes packed into %llu bytes\n", output.c_str(), files.size(),
           files.size() == 1 ? "y" : "ies", (unsigned long long)total, (unsigned long long)imageSize);
    return 0;
}
