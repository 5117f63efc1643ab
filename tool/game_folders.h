// Two versions of a game folder, compared file by file by content: what a
// patch from the old version to the new one has to write. Paths are taken
// as Windows takes them: letter case aside, in code page 932.
#ifndef TOOL_GAME_FOLDERS_H
#define TOOL_GAME_FOLDERS_H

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

struct FolderChanges {
    std::vector<const GameFile*> Written;   // new and changed files of the new version, by path
    std::vector<bool> IsNew;                // for each of Written: absent from the old version
    std::vector<const GameFile*> Removed;   // files of the old version that the new one lacks
    std::vector<std::string> NewFolders;    // folders of the new version that the old one lacks (shown)
};

// The two versions compared: a file of both whose size or bytes differ is
// changed. The result points into old and now.
FolderChanges CompareGameFolders(const GameFolder& old, const GameFolder& now);

#endif
