#include "tool/patch/game_folders.h"

#include <string.h>

#include <fstream>
#include <system_error>

#include "tool/errors.h"
#include "tool/folder_links.h"
#include "tool/names.h"
#include "tool/steady_read.h"

namespace fs = std::filesystem;

namespace {

// Where an entry of the folder stands: its path in both forms and its key.
struct Place {
    std::string Shown, Path, Problem;
    std::u32string Key;
};

// The key of a path that code page 932 cannot hold: its bytes, above every
// character, so that it never equals the key of a path that it can hold.
std::u32string RawKey(const std::string& shown)
{
    std::u32string key;
    for (unsigned char b : shown)
        key.push_back(0x110000 + b);
    return key;
}

Place PlaceOf(const fs::path& file, const std::string& leaf, const Place& parent)
{
    Place place;
    place.Shown = parent.Shown.empty() ? ShownText(leaf) : parent.Shown + "\\" + ShownText(leaf);
    place.Problem = parent.Problem;
    if (place.Problem.empty()) {
        try {
            std::string name = ArchiveNameOf(file);
            place.Path = parent.Path.empty() ? name : parent.Path + "\\" + name;
        } catch (const ToolError& e) {
            place.Problem = e.what();
        }
    }
    place.Key = place.Problem.empty() ? NameKey(place.Path) : RawKey(place.Shown);
    return place;
}

[[noreturn]] void RefuseSamePath(const fs::path& root, const std::string& a, const std::string& b)
{
    throw ToolError(ShownPath(root) + ": \"" + ShownText(a) + "\" and \"" + ShownText(b) +
                    "\" are one path on Windows, where letter case does not count: rename one of them");
}

bool SameContentsOnce(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y)
        throw ToolError(ShownPath(x ? b : a) + ": cannot open");
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), (std::streamsize)p.size());
        y.read(q.data(), (std::streamsize)q.size());
        if (x.bad() || y.bad())
            throw ToolError(ShownPath(x.bad() ? a : b) + ": read failed");
        if (x.gcount() != y.gcount() || memcmp(p.data(), q.data(), (size_t)x.gcount()) != 0)
            return false;
        if (x.gcount() < (std::streamsize)p.size())
            return true;
    }
}

// Each file read steadily (tool/steady_read.h): a file of the new version
// that a build is still writing must not pass for unchanged.
bool SameContents(const fs::path& a, const fs::path& b)
{
    bool same = false;
    ReadSteadily(b, [&](const FileState&) {
        ReadSteadily(a, [&](const FileState&) { same = SameContentsOnce(a, b); });
    });
    return same;
}

// A walk of the folder: canonical paths of the folders from the root down
// to the one being read (a link to one of them would loop), and the link
// that the walk last followed, which names the folder in messages below it.
struct Walk {
    GameFolder& folder;
    fs::path root;                      // canonical
    bool followLinksOut;
    std::vector<fs::path> chain;
    std::string via;                    // "LINK (a link to TARGET): " or ""
    std::map<fs::path, Place> places;   // folders by their host path from the root
};

// Deeper than this, a walk is taken for one that does not end (through
// links that lead on and on); a Windows path of 259 bytes holds fewer
// folders.
const size_t MostLevels = 128;

void ReadFolder(Walk& w, const fs::path& dir, const fs::path& relative)
{
    if (w.chain.size() > MostLevels)
        throw ToolError((w.via.empty() ? ShownPath(dir) + ": " : w.via) + "the folders below it go more than " +
                        std::to_string(MostLevels) + " levels deep");
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        fs::path here = relative / file.filename();
        Place place = PlaceOf(file, file.filename().u8string(), w.places.at(relative));
        fs::path canonical = w.chain.back() / file.filename();
        std::error_code kind;
        std::string via = w.via;
        if (it->is_symlink(kind)) {
            canonical = FollowFolderLink(file, w.root, ShownPath(w.folder.Root), w.followLinksOut);
            if (fs::is_directory(canonical, kind)) {
                for (const fs::path& above : w.chain)
                    if (IsWithinFolder(above, canonical))
                        throw ToolError(ShownPath(file) + ": a symbolic link to " + ShownPath(canonical) +
                                        ", a folder that holds the link itself: following it would never end");
                // Messages below it name the first link followed, the one in
                // the publisher's folder.
                if (via.empty())
                    via = ShownPath(file) + " (a link to " + ShownPath(canonical) + "): ";
            }
        }
        fs::file_status status = it->status(kind);
        if (fs::is_directory(status)) {
            auto added = w.folder.Folders.insert({ place.Key, place.Shown });
            if (!added.second)
                RefuseSamePath(w.folder.Root, added.first->second, place.Shown);
            w.places[here] = place;
            std::string outer = w.via;
            w.via = via;
            w.chain.push_back(canonical);
            ReadFolder(w, file, here);
            w.chain.pop_back();
            w.via = outer;
        } else if (fs::is_regular_file(status)) {
            GameFile f;
            f.File = file;
            f.Shown = place.Shown;
            f.Path = place.Path;
            f.Problem = place.Problem;
            f.Name = place.Problem.empty() ? ArchiveNameOf(file) : "";
            f.FolderKey = w.places.at(relative).Key;
            f.Size = fs::file_size(file, ec);
            if (ec)
                break;
            auto added = w.folder.Files.insert({ place.Key, f });
            if (!added.second)
                RefuseSamePath(w.folder.Root, added.first->second.Shown, place.Shown);
        } else {
            throw ToolError(w.via + ShownPath(file) + ": neither a file nor a folder");
        }
    }
    if (ec)
        throw ToolError(w.via + ShownPath(dir) + ": cannot read the folder: " + ec.message());
}

} // namespace

GameFolder ReadGameFolder(const fs::path& root, bool followLinksOut)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        throw ToolError(ShownPath(root) + (fs::exists(root, ec) ? ": not a folder" : ": no such folder"));
    GameFolder folder;
    folder.Root = root;
    Walk w{ folder, fs::canonical(root, ec), followLinksOut, {}, "", {} };
    if (ec)
        throw ToolError(ShownPath(root) + ": cannot find where the folder is: " + ec.message());
    w.chain.push_back(w.root);
    w.places[fs::path()] = Place();
    ReadFolder(w, root, fs::path());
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
            for (const GameFile* o : c.Olds)
                seen = seen || (o->Size == old.Size && SameContents(o->File, old.File));
            if (!seen) {
                c.Olds.push_back(&old);
                c.OldVersions.push_back(v);
            }
        }
        c.IsNew = present == 0;
        if (c.IsNew || c.MissingSomewhere || !c.Olds.empty())
            changes.Written.push_back(c);
    }
    std::map<std::u32string, bool> removed;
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
