#include "tool/pack_inputs.h"

#include <fstream>
#include <map>

#include "archive/format/layout.h"
#include "tool/errors.h"
#include "tool/files.h"
#include "tool/names.h"
#include "tool/script/script_texts.h"

namespace fs = std::filesystem;

namespace {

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

} // namespace

// The files named on the command line, folders replaced by the files
// directly inside them, each with its entry name.
std::vector<PackInput> CollectInputs(const std::vector<std::string>& words, bool followLinksOut)
{
    std::vector<PackInput> inputs;
    std::string problems;
    for (const std::string& word : words) {
        fs::path path = fs::u8path(word);
        std::error_code ec;
        fs::file_status status = fs::status(path, ec);
        std::vector<fs::path> files;
        if (fs::is_directory(status)) {
            files = FilesInFolder(path, followLinksOut);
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
    if (inputs.size() > ArchiveEntryLimit)
        throw ToolError(std::to_string(inputs.size()) + " files: more than the " + std::to_string(ArchiveEntryLimit) +
                        " entries that an archive may hold");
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
                    ShownPath(first.File) + ") and \"" + DisplayName(inputs[i].Name) + "\" (" + ShownPath(inputs[i].File) +
                    ") are the same without regard to case; the updater would only ever find the first";
    }
    if (!problems.empty())
        throw ToolError(problems);
}

// The script, then the agreement texts that it names, converted from UTF-8
// to code page 932: those that start with a UTF-8 byte-order mark, or all of
// them when utf8 is set. The updater finds the first entry of a name. These
// few texts are held in memory (converted[i] for input i); every other input
// is read from its file as it is packed.
ConvertedTexts ConvertTexts(const std::vector<PackInput>& files, bool utf8)
{
    ConvertedTexts converted;
    auto convert = [&](size_t i) {
        if (converted.count(i) || (!utf8 && !FileStartsWithUtf8Mark(files[i].File)))
            return;
        converted[i] = Utf8TextToCodePage932(ReadWholeFile(files[i].File.u8string()), ShownPath(files[i].File));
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


std::vector<ScriptFinding> CheckPackInputs(const std::vector<PackInput>& files, const ConvertedTexts& converted,
                                           const std::vector<std::string>& moreNames)
{
    UpdateContents update;
    for (const PackInput& f : files)
        update.Entries.push_back(f.Name);
    update.Entries.insert(update.Entries.end(), moreNames.begin(), moreNames.end());
    update.Read = [&](size_t i, std::vector<unsigned char>* contents) {
        if (i >= files.size())
            return false;
        auto text = converted.find(i);
        *contents = text != converted.end() ? text->second : ReadWholeFile(files[i].File.u8string());
        return true;
    };
    return CheckUpdateScript(update);
}
