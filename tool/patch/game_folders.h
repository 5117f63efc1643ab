// Two versions of a game folder, compared file by file by content: what a
// patch from the old version to the new one has to write. Paths are taken
// as Windows takes them: letter case aside, in code page 932.
#ifndef TOOL_PATCH_GAME_FOLDERS_H
#define TOOL_PATCH_GAME_FOLDERS_H

#include <stdint.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct GameFile {
    std::filesystem::path File;   // on the host
    std::string Shown;            // path from the game folder, UTF-8, backslash-separated
    std::string Path;             // the same in code page 932, or "" when Problem is set
    std::string Name;             // the file name alone, code page 932
    std::string Problem;          // why the path cannot be a Windows path in code page 932
    std::u32string FolderKey;     // the key of the folder that holds it ("" for the game folder)
    uint64_t Size = 0;
};

struct GameFolder {
    std::filesystem::path Root;
    std::map<std::u32string, GameFile> Files;        // by the key of the path
    std::map<std::u32string, std::string> Folders;   // key -> shown path, every folder below the root
};

// Every file and folder below root, symbolic links followed as the files
// and folders they lead to. Throws ToolError when root is not a folder or
// cannot be read, when an entry is neither a file nor a folder, when two
// paths are the same on Windows (they differ in letter case only), and for
// a link that leads outside root (unless followLinksOut), nowhere, or to a
// folder that holds it (see tool/folder_links.h).
GameFolder ReadGameFolder(const std::filesystem::path& root, bool followLinksOut);

// A file of the new version that a patch writes.
struct ChangedFile {
    const GameFile* New;
    std::vector<const GameFile*> Olds;  // the old versions' files that differ from it, one per distinct
                                        // content, in the order of the versions
    std::vector<size_t> OldVersions;    // for each of Olds: the first version that holds that content
    bool IsNew = false;                 // no old version has it
    bool MissingSomewhere = false;      // some old version lacks it
};

struct VersionChanges {
    std::vector<ChangedFile> Written;      // new and changed files of the new version, by path
    std::vector<const GameFile*> Removed;  // files of an old version that the new one lacks (one each)
    std::vector<std::string> NewFolders;   // folders of the new version that an old one lacks (shown)
};

// The old versions against the new one: a file is written unless every old
// version has it with the same bytes. The result points into olds and now.
VersionChanges CompareGameVersions(const std::vector<GameFolder>& olds, const GameFolder& now);

#endif
