// qz2 apply: an update carried out on a game folder of this machine by the
// updater's own plan (wizard/plan/update_plan.h): the same targets, the same
// decisions (patch from which old version, write whole, leave, skip, keep a
// data file, refuse), and the same checks before the first write (every
// entry's digest, each delta walked through, each old file's SHA-256). Names
// are found as Windows finds them, without regard to case. What needs the
// player's machine (the install record in the registry, CopyFile entries
// from the discs) is left out, and said so.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "archive/delta/apply_delta.h"
#include "archive/format/layout.h"
#include "config/values/number_text.h"
#include "config/values/script_values.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/patch/delta_entries.h"
#include "tool/files.h"
#include "tool/names.h"
#include "tool/options.h"
#include "tool/script/profile_text.h"
#include "wizard/plan/update_plan.h"

namespace fs = std::filesystem;

namespace {

// The plan's targets begin with one of these in place of the player's
// folders; HostPath puts the folders given on the command line there.
const char GameBase[] = "G:";
const char DataBase[] = "D:";

struct Folders {
    fs::path Game, Data;
    const ArchiveView* Archive;
    std::vector<std::u32string> EntryKeys;   // NameKey of each entry's name
};

// The components of a "\"- or "/"-separated path in code page 932 (a
// double-byte character's second byte is no separator).
std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size(); i++) {
        unsigned char b = (unsigned char)path[i];
        if (IsCodePage932LeadByte(b) && i + 1 < path.size()) {
            parts.back() += path.substr(i, 2);
            i++;
        } else if (b == '\\' || b == '/') {
            parts.emplace_back();
        } else {
            parts.back() += (char)b;
        }
    }
    return parts;
}

// The name of the host's file in code page 932, or "" when it has none.
std::string ArchiveNameOfHostFile(const fs::path& name)
{
    std::u32string text;
    std::string cp932;
    if (!DecodeUtf8Text(name.u8string(), &text) || !EncodeCodePage932(text, &cp932))
        return std::string();
    return cp932;
}

// Where a plan's target lies on this machine: each component as the folder
// holds it, the same name without regard to case as Windows finds it (a name
// written exactly so first), or as written where the folder has none.
fs::path HostPath(const Folders& f, const char* target)
{
    fs::path path = strncmp(target, DataBase, 2) == 0 ? f.Data : f.Game;
    for (const std::string& part : Components(target + 2)) {
        if (part.empty())
            continue;
        std::u32string key = NameKey(part), text;
        fs::path found;
        std::error_code ec;
        std::vector<fs::path> names;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename());
        std::sort(names.begin(), names.end());
        for (const fs::path& name : names) {
            std::string cp932 = ArchiveNameOfHostFile(name);
            if (cp932 == part) {
                found = name;
                break;
            }
            if (found.empty() && !cp932.empty() && NameKey(cp932) == key)
                found = name;
        }
        if (found.empty()) {
            DecodeCodePage932(part, &text);
            found = fs::u8path(EncodeUtf8Text(text));
        }
        path /= found;
    }
    return path;
}

void Look(void* context, const char* target, PlanFileState* state)
{
    const Folders& f = *static_cast<const Folders*>(context);
    memset(state, 0, sizeof *state);
    fs::path path = HostPath(f, target);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return;
    if (fs::is_directory(status)) {
        state->Kind = PlanFolder;
        return;
    }
    state->Kind = PlanFile;
    state->ReadOnly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    uintmax_t size = fs::file_size(path, ec);
    if (!ec)
        state->Size = size;
    try {
        state->LastWrite = LastWriteTime(path);
    } catch (const ToolError&) {
    }
}

int Digest(void* context, const char* target, uint64_t size, unsigned char digest[DeltaDigestSize])
{
    try {
        uint64_t read = 0;
        FileDigest(HostPath(*static_cast<const Folders*>(context), target), digest, &read);
        return read == size;
    } catch (const ToolError&) {
        return 0;
    }
}

int SameFile(void*, const char* a, const char* b)
{
    return NameKey(a) == NameKey(b);
}

int Find(void* context, const char* name, FoundEntry* found)
{
    const Folders& f = *static_cast<const Folders*>(context);
    std::u32string key = NameKey(name);
    for (size_t i = 0; i < f.EntryKeys.size(); i++) {
        if (f.EntryKeys[i] != key)
            continue;
        if (!EntryBoundsProblem(*f.Archive, i).empty())
            return PlanEntryDamaged;
        found->Record = &f.Archive->Entries[i];
        found->Stored = f.Archive->Image + f.Archive->DataOffsets[i];
        return PlanEntryFound;
    }
    return PlanEntryMissing;
}

size_t IndexOf(const Folders& f, const FoundEntry& found)
{
    return (size_t)(found.Record - f.Archive->Entries.data());
}

// Key prefix + two digits of [UPDATE] as the updater reads its lists: the
// list ends at the first key that is missing or empty, or after the 16th.
const ProfileKey* ListKey(const ProfileSection* update, const char* prefix, int i)
{
    if (i >= ScriptListLength)
        return 0;
    char name[32];
    snprintf(name, sizeof name, "%s%02d", prefix, i);
    const ProfileKey* k = FindProfileKey(update, name);
    return k && !k->Value.empty() ? k : 0;
}

// The script as the updater reads it.
struct Script {
    std::vector<UpdateEntry> Entries;   // those of the install mode
    bool AnyUpdateFile = false;
    int CopyFiles = 0;
    int OverwriteOnly = 0;
    std::string DataFolder;
};

Script ReadScript(const ArchiveView& archive, const Folders& f, int installMode)
{
    FoundEntry found;
    if (Find(const_cast<Folders*>(&f), "UPDATE.INI", &found) != PlanEntryFound)
        throw ToolError(archive.Path + ": no UPDATE.INI in the archive");
    std::vector<unsigned char> text;
    ReadEntryPieces(archive, IndexOf(f, found),
                    [&text](const unsigned char* bytes, size_t length) { text.insert(text.end(), bytes, bytes + length); });
    ProfileText profile = ReadProfileText(std::string(text.begin(), text.end()));
    const ProfileSection* update = FindProfileSection(profile, "UPDATE");
    const ProfileKey* dataFolder = FindProfileKey(FindProfileSection(profile, "SETUP"), "DataFolder");
    const ProfileKey* overwriteOnly = FindProfileKey(update, "OverwriteOnly");
    Script s;
    s.DataFolder = dataFolder ? dataFolder->Value : std::string();
    s.OverwriteOnly = overwriteOnly && TextToInt32(overwriteOnly->Value.c_str()) != 0;
    while (ListKey(update, "CopyFile", s.CopyFiles))
        s.CopyFiles++;
    for (int i = 0; const ProfileKey* k = ListKey(update, "UpdateFile", i); i++) {
        const std::string& name = k->Name;
        s.AnyUpdateFile = true;
        std::vector<char> buffer(ListValueSize, 0);
        k->Value.copy(buffer.data(), buffer.size() - 1);
        UpdateValue v;
        if (ParseUpdateValue(buffer.data(), buffer.size(), [](unsigned char b) { return IsCodePage932LeadByte(b); },
                             &v) != ValueTaken)
            throw ToolError(archive.Path + ": UPDATE.INI: " + name + ": the path is too long (the updater stops here)");
        if (v.ModeDigit >= 0 && v.ModeDigit != installMode)
            continue;
        UpdateEntry e = {};
        e.Mode = v.Mode;
        strcpy(e.Path, v.Path);
        e.NameOffset = v.NameOffset;
        s.Entries.push_back(e);
    }
    return s;
}

std::string Shown(const Folders& f, const PlannedEntry& p)
{
    return ShownPath(HostPath(f, p.Target));
}

std::string Why(const PlannedEntry& p)
{
    if (p.Action == PlanPatch)
        return "from old version " + std::to_string(p.Deltas[p.Patch].Version);
    return PlanReasonText(p.Reason);
}

// The plan's entries that the updater would stop at or fail on, before
// anything is changed here: a stop, a failure in turn, a file whose folder
// is not there (the updater makes only the data folder).
std::string Refusals(const Folders& f, const UpdatePlan& plan)
{
    std::string refused;
    for (int i = 0; i < plan.Count; i++) {
        const PlannedEntry& p = plan.Entries[i];
        std::string why;
        if (p.Action == PlanStop || p.Action == PlanFail) {
            why = Why(p);
        } else if (p.Action == PlanWrite) {
            std::string folder(p.Target, p.FolderLength);
            std::error_code ec;
            fs::path parent = HostPath(f, p.Target).parent_path();
            if (!fs::is_directory(parent, ec) && parent != HostPath(f, folder.c_str()))
                why = "its folder is not there (the updater makes no folders)";
        }
        if (!why.empty())
            refused += "\n  " + Shown(f, p) + ": " + why;
    }
    return refused;
}

void CopyInto(const fs::path& from, OutputFile* file)
{
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), (std::streamsize)buffer.size());
        file->Write(reinterpret_cast<const unsigned char*>(buffer.data()), (size_t)in.gcount());
    }
    if (in.bad() || !in.eof())
        throw ToolError(ShownPath(from) + ": read failed");
}

// Carries out one entry of the plan.
void Carry(const Folders& f, const PlannedEntry& p)
{
    if (p.FolderLength) {
        std::error_code ec;
        fs::create_directory(HostPath(f, std::string(p.Target, p.FolderLength).c_str()), ec);
    }
    const fs::path target = HostPath(f, p.Target);
    if (p.Action == PlanWrite || p.Action == PlanPatch) {
        const FoundEntry& e = p.Action == PlanWrite ? p.Whole : p.Deltas[p.Patch].Entry;
        OutputFile file(target.u8string());
        EntrySink sink = [&file](const unsigned char* bytes, size_t length) { file.Write(bytes, length); };
        if (p.Action == PlanWrite)
            ReadEntryPieces(*f.Archive, IndexOf(f, e), sink);
        else
            ApplyDeltaEntry(*f.Archive, IndexOf(f, e), target, sink);
        file.Commit();
        SetFileTimes(target, EntryTimestamp(e.Record));
    } else if (p.Action == PlanRewriteData) {
        // The player's data: written back as it is, with the time of now.
        OutputFile file(target.u8string());
        CopyInto(target, &file);
        file.Commit();
    }
}

} // namespace

int ApplyCommand(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, {
        { "--game", "a folder" }, { "--data", "a folder" }, { "--install-mode", "a digit 0 to 9" },
        { "--dry-run", 0 } });
    if (line.Operands.size() > 1)
        throw UsageError("one patch at a time");
    const fs::path game = fs::u8path(OptionValue(line, "--game")), data = fs::u8path(OptionValue(line, "--data"));
    if (line.Operands.empty() || game.empty())
        throw UsageError("wants a patch and --game DIR");
    const std::string& archivePath = line.Operands[0];
    const std::string mode = OptionValue(line, "--install-mode", "0");
    if (mode.size() != 1 || mode[0] < '0' || mode[0] > '9')
        throw UsageError("--install-mode wants a digit 0 to 9");
    const int installMode = mode[0] - '0';
    const bool dryRun = HasOption(line, "--dry-run");
    std::error_code ec;
    for (const fs::path* folder : { &game, &data })
        if (!folder->empty() && !fs::is_directory(*folder, ec))
            throw ToolError(ShownPath(*folder) + ": no such folder");

    ArchiveView archive = LoadArchive(archivePath);
    Folders f = { game, data, &archive, {} };
    for (const ArchiveEntry& e : archive.Entries)
        f.EntryKeys.push_back(NameKey(e.Name));
    Script script = ReadScript(archive, f, installMode);
    if (!script.AnyUpdateFile && !script.CopyFiles)
        throw ToolError(archivePath + ": No 'UpdateFileXX' and 'CopyFileXX'");
    if (script.Entries.size() > PlanMostEntries)
        throw ToolError(archivePath + ": more entries than the updater reads");
    for (const UpdateEntry& e : script.Entries)
        if (e.Mode == Data && data.empty())
            throw UsageError("the script writes data files (mode d): --data DIR names the player's data folder");

    UpdatePlanInput input = { script.Entries.data(), (int32_t)script.Entries.size(), GameBase, DataBase,
                              script.DataFolder.c_str(), script.OverwriteOnly };
    PlanFileSystem files = { &f, Look, Digest, SameFile };
    PlanArchive plannedArchive = { &f, Find };
    std::unique_ptr<UpdatePlan> plan(new UpdatePlan);
    SurveyUpdatePlan(&input, &files, &plannedArchive, plan.get());

    // As the updater: every entry that the run may read is checked against
    // its digest before anything is written; then the targets' versions,
    // and each delta to be applied walked through.
    for (int i = 0; i < plan->Count; i++) {
        FoundEntry found[1 + DeltaMostVersions];
        int n = PlanEntriesRead(&plan->Entries[i], found);
        for (int k = 0; k < n; k++)
            CheckEntry(archive, IndexOf(f, found[k]));
    }
    if (FirstPlanStop(plan.get()) < 0) {
        SettleUpdatePlan(plan.get(), &files);
        std::unique_ptr<DeltaBuffers> buffers(new DeltaBuffers);
        CheckPlannedDeltas(plan.get(), buffers.get());
    }
    for (int i = 0; i < plan->Count; i++) {
        const PlannedEntry& p = plan->Entries[i];
        printf("%-9s %s (%s)\n", PlanActionText(p.Action), Shown(f, p).c_str(), Why(p).c_str());
    }
    std::string refused = Refusals(f, *plan);
    if (!refused.empty())
        throw ToolError("the updater would not apply this patch here; nothing was changed:" + refused);
    if (script.CopyFiles)
        printf("left out: %d CopyFile entr%s (copied from the installation discs by the updater)\n", script.CopyFiles,
               script.CopyFiles == 1 ? "y" : "ies");
    if (dryRun)
        return 0;
    for (int i = 0; i < plan->Count; i++)
        Carry(f, plan->Entries[i]);
    return 0;
}
