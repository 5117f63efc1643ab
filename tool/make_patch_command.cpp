// qz2 make-patch: a patch from old versions of a game folder to a new one.
// The new and changed files are listed in an update script, packed with it
// by "pack" (each as its whole entry, or as deltas from its old versions
// where those are smaller) and bound to the updater by "bind". What the
// updater could not apply as the new version has it is refused before
// anything is written.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/delta/delta_format.h"
#include "tool/command.h"
#include "tool/files.h"
#include "tool/patch/game_folders.h"
#include "tool/names.h"
#include "tool/options.h"
#include "tool/patch/patch_deltas.h"
#include "tool/patch/patch_script.h"
#include "tool/script/script_texts.h"
#include "tool/steady_read.h"

namespace fs = std::filesystem;

namespace {

// The updater reads UpdateFile00 to UpdateFile15.
const size_t MostFiles = 16;

struct MakePatchRequest {
    // The order of the --old options numbers the versions: the folders read from them and the
    // OldVersions of a changed file use the same indexes.
    std::vector<std::string> olds;
    std::string now, settings, output, stub;
    PatchOptions options;
    bool force = false;     // bind beyond the payload ceiling of a 32-bit stub
    bool followLinks = false;
};

// Checks the options against each other without touching a file, so a wrong command line fails
// before any folder is read. The checks that depend on the kind of output follow in
// MakePatchCommand.
MakePatchRequest ParseMakePatch(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, {
        { "--old", "a folder" }, { "--new", "a folder" }, { "--setup", "a file" }, { "-o|--output", "a file" },
        { "--stub", "a file" }, LevelRule, { "--force", 0 }, { "--follow-links", 0 }, { "--no-delta", 0 },
        { "--full-fallback", 0 } });
    if (!line.Operands.empty())
        throw UsageError("unexpected \"" + line.Operands[0] + "\"");
    MakePatchRequest r;
    r.olds = OptionValues(line, "--old");
    r.now = OptionValue(line, "--new");
    r.settings = OptionValue(line, "--setup");
    r.output = OptionValue(line, "-o");
    r.stub = OptionValue(line, "--stub");
    r.force = HasOption(line, "--force");
    r.followLinks = HasOption(line, "--follow-links");
    r.options.Deltas = !HasOption(line, "--no-delta");
    r.options.FullFallback = HasOption(line, "--full-fallback");
    r.options.Level = LevelOption(line, r.options.Level);
    if (r.olds.empty() || r.now.empty() || r.settings.empty() || r.output.empty())
        throw UsageError("wants --old OLD_GAME_DIR, --new NEW_GAME_DIR, --setup SETUP.TXT and -o PATCH.exe");
    if (r.olds.size() > (size_t)DeltaMostVersions)
        throw UsageError("takes at most " + std::to_string(DeltaMostVersions) + " old versions (--old)");
    if (r.options.FullFallback && !r.options.Deltas)
        throw UsageError("--full-fallback packs whole files beside deltas; with --no-delta there are none");
    return r;
}

bool EndsWithArchiveSuffix(const std::string& path)
{
    // The length test keeps size() - 4 from wrapping around, which would make substr throw. Only
    // ASCII capitals are lowered, so "PATCH.QZ2" counts as an archive.
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return tail == ".qz2";
}

// The updater to bind: the one named, or UPDATE.exe beside qz2.
std::string StubFor(const MakePatchRequest& r)
{
    std::string stub = r.stub.empty() ? (ProgramPath().parent_path() / "UPDATE.exe").u8string() : r.stub;
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as a missing file and
    // gets the messages below.
    if (!fs::is_regular_file(fs::u8path(stub), ec)) {
        if (r.stub.empty())
            throw ToolError("there is no " + stub + " beside qz2: pass --stub UPDATE.exe, the updater to bind the "
                            "patch to (or -o PATCH.qz2 for the archive alone)");
        throw ToolError(stub + ": no such file");
    }
    return stub;
}

// A text that the script names (AgreementText, AgreementTitle): a file
// beside the settings file or a path from there, stored in code page 932.
struct ScriptText {
    fs::path File;
    std::string Name;                     // its entry name, code page 932
    std::vector<unsigned char> Contents;  // code page 932
};

// The texts that the settings name; their settings then name the entries.
std::vector<ScriptText> ReadScriptTexts(PatchSettings& settings)
{
    std::vector<ScriptText> texts;
    // Missing files and clashing names are gathered, each behind a newline, so that one run
    // reports them all; the substr(1) at the end drops the first newline.
    std::string problems;
    for (const char* key : { "AgreementText", "AgreementTitle" }) {
        PatchSetting* s = settings.Find(key);
        if (!s)
            continue;
        std::u32string text;
        DecodeCodePage932(s->Value, &text);
        // The value is code page 932 while host paths are built from UTF-8, hence the detour over
        // UTF-32. An absolute path in the setting replaces the folder of the settings file.
        fs::path file = fs::u8path(settings.File).parent_path() / fs::u8path(EncodeUtf8Text(text));
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            problems += "\n" + settings.File + ": line " + std::to_string(s->Line) + ": " + key + ": there is no " +
                        file.u8string() + " (texts are read from files beside " + settings.File + ")";
            continue;
        }
        ScriptText t{ file, ArchiveNameOf(file), TextToCodePage932(ReadWholeFile(file.u8string()), file.u8string()) };
        // The script must name the entry in the archive, not the path on this host, so
        // "docs\terms.txt" becomes "terms.txt". This comes before the duplicate test so that both
        // settings are changed even when they share one text.
        s->Value = t.Name;
        // There are two keys, so texts[0] is the only earlier text to compare with. If both
        // settings name the same file, it is stored once.
        if (!texts.empty() && NameKey(texts[0].Name) == NameKey(t.Name)) {
            if (!fs::equivalent(texts[0].File, t.File, ec))
                problems += "\n" + settings.File + ": AgreementText and AgreementTitle name two files of the same "
                            "name; an archive holds one file of a name: rename one";
            continue;
        }
        texts.push_back(t);
    }
    if (!problems.empty())
        throw ToolError(problems.substr(1));
    return texts;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Why the updater could not write the file as its entry says, or "".
std::string EntryProblem(const GameFile& f, const std::vector<GameFolder>& olds,
                         const std::vector<std::string>& oldNames, const std::vector<ScriptText>& texts)
{
    // This test must stay first: Path is empty when Problem is set, and the tests below read its
    // first character.
    if (!f.Problem.empty())
        return f.Problem + ": rename it";
    if (f.Path.size() > WindowsPathBytes)
        return f.Shown + ": the path takes " + std::to_string(f.Path.size()) +
               " bytes in code page 932; the updater takes at most " + std::to_string(WindowsPathBytes) +
               ": shorten the names of its folders or of the file";
    if (f.Path.find(',') != std::string::npos)
        return f.Shown + ": the updater reads a comma as the end of a path: rename it";
    if (f.Path[0] == ' ')
        return f.Shown + ": the updater drops blanks at the start of a path: rename it";
    // A first item of one digit or the letter d, u or o is a mode, not a path.
    if (f.Path.size() == 1 && ((f.Path[0] >= '0' && f.Path[0] <= '9') || strchr("dDuUoO", f.Path[0])))
        return f.Shown + ": the updater reads this name as a mode, not as a file: rename it or move it into a folder";
    if (NameKey(f.Name) == NameKey("UPDATE.INI"))
        return f.Shown + ": the name UPDATE.INI is the patch's own script: a game file of that name cannot be in a patch";
    for (const ScriptText& t : texts)
        if (NameKey(f.Name) == NameKey(t.Name))
            return f.Shown + ": has the name of the text " + t.File.u8string() +
                   " that the settings name; give that text another name";
    // A changed file is tested against every old version as well, since a player may come from one
    // that lacks the folder. Top-level files are exempt because Folders does not list the game
    // folder itself.
    for (size_t v = 0; v < olds.size(); v++)
        if (!f.FolderKey.empty() && !olds[v].Folders.count(f.FolderKey))
            return f.Shown + ": new in a folder that the old version " + oldNames[v] + " lacks, and the updater "
                             "creates no folders: put the file in a folder that the old version has, or leave it "
                             "out of this patch";
    return "";
}

// Collects every reason against the patch instead of stopping at the first, so that the user can
// mend them together. An empty result means that the patch can be made.
std::vector<std::string> PatchProblems(const VersionChanges& changes, const std::vector<GameFolder>& olds,
                                       const std::vector<std::string>& oldNames, const PatchSettings& settings,
                                       const std::vector<ScriptText>& texts)
{
    std::vector<std::string> problems;
    size_t added = 0;
    // Written files are grouped by name alone, because the archive keeps no folders: "data\a.txt"
    // and "voice\A.TXT" fall into one group and are refused.
    std::map<std::u32string, std::vector<const GameFile*>> byName;
    for (const ChangedFile& c : changes.Written) {
        const GameFile& f = *c.New;
        std::string problem = EntryProblem(f, olds, oldNames, texts);
        if (!problem.empty())
            problems.push_back(problem);
        // Files with a Problem have an empty Name and would all meet in one false group.
        if (f.Problem.empty())
            byName[NameKey(f.Name)].push_back(&f);
        // Counts the files that at least one old version lacks, not only those new to all of them;
        // the OverwriteOnly test needs this number.
        added += c.IsNew || c.MissingSomewhere;
    }
    for (const auto& same : byName) {
        if (same.second.size() < 2)
            continue;
        std::string paths;
        for (const GameFile* f : same.second)
            paths += std::string(paths.empty() ? "" : ", ") + f->Shown;
        problems.push_back(paths + ": files of the same name (letter case aside) in different folders; an archive "
                           "holds one file of a name: put them in separate patches");
    }
    if (changes.Written.size() > MostFiles)
        problems.push_back(std::to_string(changes.Written.size()) + " files are new or changed; a patch holds at most " +
                           std::to_string(MostFiles) + " (UpdateFile00 to UpdateFile15): split the update into "
                           "several patches, each from a version with a part of the changes");
    const PatchSetting* only = settings.Find("OverwriteOnly");
    // The setting counts as on when its value holds any character other than a sign or a zero: "1"
    // is on, "0" and "-0" are off.
    if (added && only && only->Value.find_first_not_of("+-0") != std::string::npos)
        problems.push_back(settings.File + ": line " + std::to_string(only->Line) + ": OverwriteOnly makes the "
                           "updater skip files that the player does not have, so the " + std::to_string(added) +
                           " new file(s) would never be written (for players of a version without them): leave "
                           "OverwriteOnly out");
    return problems;
}


std::string Bytes(uint64_t n)
{
    return std::to_string(n) + " bytes";
}

// One report line for the file: how it travels.
std::string ReportLine(const ChangedFile& c, const FilePlan& plan)
{
    // Both labels are nine characters wide, so the paths line up. A file that only some old
    // versions lack is reported as changed.
    std::string line = std::string(c.IsNew ? "new      " : "changed  ") + c.New->Shown + ": ";
    // Without deltas the file travels whole, with the reason from the plan if there is one.
    // Otherwise the line reads like "changed  data\a.bin: delta 100 bytes, full 4000 bytes".
    if (plan.Deltas.empty())
        return line + "full " + Bytes(plan.FullSize) + (plan.Why.empty() ? "" : " (" + plan.Why + ")");
    line += plan.Deltas.size() == 1 ? "delta " : std::to_string(plan.Deltas.size()) + " deltas ";
    line += Bytes(plan.DeltaBytes);
    if (plan.CodeDeltas)
        line += " (program code rewritten)";
    return line + ", full " + Bytes(plan.FullSize) + (plan.Full ? " (packed too)" : "");
}

} // namespace

// Runs in three stages: options, settings and folders are read and checked; each written file is
// planned and reported; then the pieces go to PackWithEntries and, unless the output is an
// archive, to BindCommand. Problems found in the first stage throw before the temporary folder is
// made. The result is the exit code of the last step that ran.
int MakePatchCommand(const Arguments& arguments)
{
    MakePatchRequest r = ParseMakePatch(arguments);
    const bool archiveOnly = EndsWithArchiveSuffix(r.output);
    if (archiveOnly && !r.stub.empty())
        throw UsageError("--stub has no use when -o names an archive (.qz2)");
    if (archiveOnly && r.force)
        throw UsageError("--force has no use when -o names an archive (.qz2): bind takes it");
    // The updater is looked for before the folders are read and compared, so a missing one is
    // reported without that wait.
    std::string stub = archiveOnly ? "" : StubFor(r);

    PatchSettings settings = ReadPatchSettings(r.settings);
    // This call rewrites the text settings to entry names, so it has to come before PatchScript
    // uses the settings.
    std::vector<ScriptText> texts = ReadScriptTexts(settings);
    // The old versions' files are only compared, never shipped: their
    // links may lead anywhere.
    std::vector<GameFolder> olds;
    for (const std::string& old : r.olds)
        olds.push_back(ReadGameFolder(fs::u8path(old), true));
    GameFolder now = ReadGameFolder(fs::u8path(r.now), r.followLinks);
    // From here on olds and now must stay as they are: changes, and later whole, hold pointers to
    // their files.
    VersionChanges changes = CompareGameVersions(olds, now);
    std::string oldList;
    for (const std::string& old : r.olds)
        oldList += (oldList.empty() ? "" : ", ") + old;
    // Removed files alone do not make a patch, so this also stops when the new version merely
    // lacks some files.
    if (changes.Written.empty())
        throw ToolError(oldList + " and " + r.now + " hold the same files" +
                        (changes.Removed.empty() ? "" : " but for removed ones, which a patch cannot delete") +
                        ": there is nothing to patch");
    std::vector<std::string> problems = PatchProblems(changes, olds, r.olds, settings, texts);
    if (!problems.empty())
        throw ToolError("cannot make this patch:\n" + JoinLines(problems));

    std::vector<std::string> paths;
    std::vector<MemoryEntry> deltas;
    std::vector<const GameFile*> whole;
    uint64_t bytes = 0, deltaBytes = 0, replaced = 0;
    for (const ChangedFile& c : changes.Written) {
        const GameFile& f = *c.New;
        // Its deltas and its digest come from one steady read of the file.
        FilePlan plan;
        ReadSteadily(f.File, [&](const FileState&) { plan = PlanFile(c, r.options); });
        printf("%s\n", ReportLine(c, plan).c_str());
        if (!plan.Deltas.empty()) {
            deltaBytes += plan.DeltaBytes;
            replaced += plan.FullSize;
        }
        // A file can go both ways: its plan may ask for the whole entry beside the deltas.
        if (plan.Full)
            whole.push_back(&f);
        for (MemoryEntry& d : plan.Deltas)
            deltas.push_back(std::move(d));
        // Paths keep the order of Written and include files sent as deltas, since the script has
        // to name every file however it travels.
        paths.push_back(f.Path);
        // This adds up the full sizes of the new files, not the packed ones, and the sum goes into
        // the script.
        bytes += f.Size;
        std::string warning = InstallRoomWarning(f.Path);
        if (!warning.empty())
            fprintf(stderr, "qz2 make-patch: warning: %s\n", warning.c_str());
    }
    if (replaced)
        printf("deltas: %llu bytes of entries in place of %llu bytes of full entries, %llu bytes saved\n",
               (unsigned long long)deltaBytes, (unsigned long long)replaced,
               (unsigned long long)(replaced - deltaBytes));
    for (const GameFile* f : changes.Removed)
        fprintf(stderr, "qz2 make-patch: warning: %s is gone from the new version; a patch cannot delete files, "
                        "so players keep it\n", f->Shown.c_str());
    // A file in a folder that some old version lacks has already been refused by PatchProblems, so
    // the folders left here hold no files.
    for (const std::string& folder : changes.NewFolders)
        fprintf(stderr, "qz2 make-patch: warning: the folder %s is new and holds no files; a patch cannot make "
                        "folders, so players will not have it\n", folder.c_str());

    // Must stay in scope until BindCommand has returned, because the archive to bind lies in this
    // folder.
    TemporaryFolder temporary;
    // The archive path has to remain the second argument: the bind step below takes it from
    // pack[1].
    Arguments pack = { "-o", archiveOnly ? r.output : (temporary.Path() / "PATCH.qz2").u8string() };
    pack.push_back(std::string("--level=") + (r.options.Level == CompressFast ? "fast" :
                                              r.options.Level == CompressMax ? "max" : "default"));
    for (const GameFile* f : whole)
        pack.push_back(f->File.u8string());
    // The script needs all paths and the total size, so it can only be made after the loop over
    // the written files.
    std::string script = PatchScript(settings, paths, bytes);
    // The script is packed from a file of this name, which is why EntryProblem refuses a game file
    // called UPDATE.INI.
    fs::path scriptFile = temporary.Path() / "UPDATE.INI";
    WriteWholeFile(scriptFile.u8string(), std::vector<unsigned char>(script.begin(), script.end()));
    pack.push_back(scriptFile.u8string());
    for (const ScriptText& t : texts) {
        // The converted contents are packed, not the user's own file, so each text is written out
        // again under its own name. The separate folder keeps a text from overwriting the script
        // or the archive; creating it again for a second text does nothing.
        fs::path copy = temporary.Path() / "texts";
        fs::create_directories(copy);
        copy /= t.File.filename();
        WriteWholeFile(copy.u8string(), t.Contents);
        pack.push_back(copy.u8string());
    }
    // Whole files, script and texts are passed as paths, while deltas exist in memory only and are
    // handed over separately. A code other than 0 skips both the binding and the closing message.
    int code = PackWithEntries(pack, deltas);
    if (code == 0 && !archiveOnly) {
        Arguments bind = { "--stub", stub, "--payload", pack[1], "-o", r.output };
        if (r.force)
            bind.push_back("--force");
        code = BindCommand(bind);
    }
    if (code == 0)
        printf("%s: a patch of %zu file(s) written\n", r.output.c_str(), changes.Written.size());
    return code;
}
