/*
 * Walks a game folder into maps of files and folders, keyed by the path with letter case set
 * aside, and compares such maps to find what a patch must write. PlaceOf derives an entry's path
 * and key from those of its parent, so ReadGameFolder records a folder before it meets the entries
 * below it. CompareGameVersions looks up the new version's keys in the old ones and reads contents
 * only where sizes agree. Its result points into the folders passed to it, so these must outlive
 * it.
 */
#include "tool/game_folders.h"

#include <string.h>

#include <fstream>
#include <system_error>

#include "tool/errors.h"
#include "tool/names.h"

namespace fs = std::filesystem;

namespace {

// Where an entry of the folder stands: its path in both forms and its key.
struct Place {
    // Once Problem is set, Path stays empty and only Shown tells entries apart. The root has all
    // of these empty.
    std::string Shown, Path, Problem;
    std::u32string Key;
};

// The key of a path that code page 932 cannot hold: its bytes, above every
// character, so that it never equals the key of a path that it can hold.
std::u32string RawKey(const std::string& shown)
{
    std::u32string key;
    // The bytes must be unsigned: 0xE3 gives 0x1100E3, past the last Unicode character 0x10FFFF,
    // while a negative char would fall below that limit.
    for (unsigned char b : shown)
        key.push_back(0x110000 + b);
    return key;
}

Place PlaceOf(const fs::path& file, const std::string& leaf, const Place& parent)
{
    Place place;
    place.Shown = parent.Shown.empty() ? leaf : parent.Shown + "\\" + leaf;
    // A folder name that cannot be converted spoils every path below it, so its entries take over
    // its problem.
    place.Problem = parent.Problem;
    if (place.Problem.empty()) {
        try {
            std::string name = ArchiveNameOf(file);
            place.Path = parent.Path.empty() ? name : parent.Path + "\\" + name;
        } catch (const ToolError& e) {
            place.Problem = e.what();
        }
    }
    // Keyed by their empty Path, two unusable entries would be taken for the same path; RawKey
    // keeps them apart.
    place.Key = place.Problem.empty() ? NameKey(place.Path) : RawKey(place.Shown);
    return place;
}

[[noreturn]] void RefuseSamePath(const fs::path& root, const std::string& a, const std::string& b)
{
    throw ToolError(root.u8string() + ": \"" + a + "\" and \"" + b +
                    "\" are one path on Windows, where letter case does not count: rename one of them");
}

bool SameContents(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y)
        throw ToolError((x ? b : a).u8string() + ": cannot open");
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), (std::streamsize)p.size());
        y.read(q.data(), (std::streamsize)q.size());
        if (x.bad() || y.bad())
            throw ToolError((x.bad() ? a : b).u8string() + ": read failed");
        // Different lengths show up as different counts. Two equal files of exactly 1 MiB fill the
        // first buffers, so a second round reads 0 bytes from both, compares nothing and ends in
        // true below.
        if (x.gcount() != y.gcount() || memcmp(p.data(), q.data(), (size_t)x.gcount()) != 0)
            return false;
        if (x.gcount() < (std::streamsize)p.size())
            return true;
    }
}

} // namespace

GameFolder ReadGameFolder(const fs::path& root)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        throw ToolError(root.u8string() + (fs::exists(root, ec) ? ": not a folder" : ": no such folder"));
    GameFolder folder;
    folder.Root = root;
    std::map<fs::path, Place> places;   // folders by their host path from the root
    // The root stands under the empty path, which is the parent_path of a top-level entry; its
    // empty key becomes the FolderKey of top-level files.
    places[fs::path()] = Place();
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        fs::path relative = file.lexically_relative(root);
        Place place = PlaceOf(file, relative.filename().u8string(), places.at(relative.parent_path()));
        fs::file_status status = it->status(ec);
        if (fs::is_directory(status)) {
            auto added = folder.Folders.insert({ place.Key, place.Shown });
            if (!added.second)
                RefuseSamePath(root, added.first->second, place.Shown);
            places[relative] = place;
        } else if (fs::is_regular_file(status)) {
            GameFile f;
            f.File = file;
            f.Shown = place.Shown;
            f.Path = place.Path;
            f.Problem = place.Problem;
            // This call repeats a conversion that has already succeeded in PlaceOf.
            f.Name = place.Problem.empty() ? ArchiveNameOf(file) : "";
            f.FolderKey = places.at(relative.parent_path()).Key;
            f.Size = fs::file_size(file, ec);
            // Without the break, the loop's increment would overwrite ec and the failed size would
            // go unnoticed.
            if (ec)
                break;
            auto added = folder.Files.insert({ place.Key, f });
            if (!added.second)
                RefuseSamePath(root, added.first->second.Shown, place.Shown);
        } else {
            throw ToolError(file.u8string() + ": neither a file nor a folder");
        }
    }
    if (ec)
        throw ToolError(root.u8string() + ": cannot read the folder: " + ec.message());
    return folder;
}

VersionChanges CompareGameVersions(const std::vector<GameFolder>& olds, const GameFolder& now)
{
    VersionChanges changes;
    for (const auto& entry : now.Files) {
        const GameFile& file = entry.second;
        ChangedFile c;
        c.New = &file;
        size_t present = 0;
        for (size_t v = 0; v < olds.size(); v++) {
            auto before = olds[v].Files.find(entry.first);
            if (before == olds[v].Files.end()) {
                c.MissingSomewhere = true;
                continue;
            }
            present++;
            const GameFile& old = before->second;
            if (old.Size == file.Size && SameContents(old.File, file.File))
                continue;
            bool seen = false;
            // Olds keeps one file per distinct old content: old versions with contents A, A and B
            // against a new C give two Olds, with OldVersions 0 and 2.
            for (const GameFile* o : c.Olds)
                seen = seen || (o->Size == old.Size && SameContents(o->File, old.File));
            if (!seen) {
                c.Olds.push_back(&old);
                c.OldVersions.push_back(v);
            }
        }
        // A file that one old version has unchanged and another lacks is still written, with IsNew
        // false and Olds empty.
        c.IsNew = present == 0;
        if (c.IsNew || c.MissingSomewhere || !c.Olds.empty())
            changes.Written.push_back(c);
    }
    std::map<std::u32string, bool> removed;
    // A file gone from several old versions is listed once, as the first of them has it.
    for (const GameFolder& old : olds)
        for (const auto& entry : old.Files)
            if (!now.Files.count(entry.first) && removed.emplace(entry.first, true).second)
                changes.Removed.push_back(&entry.second);
    for (const auto& entry : now.Folders) {
        bool everywhere = true;
        for (const GameFolder& old : olds)
            everywhere = everywhere && old.Folders.count(entry.first);
        if (!everywhere)
            changes.NewFolders.push_back(entry.second);
    }
    return changes;
}
