// Symbolic links met while qz2 reads a folder that it packs (pack FOLDER,
// check FOLDER, make-patch's new version). A link whose target lies inside
// the folder is followed; one that leads outside it is refused, naming the
// link and its target, unless the publisher passed --follow-links: a build
// folder that links to a key or a private file must not send it to every
// player. A link to a folder that holds the link (a loop) is refused either
// way, named by the link itself.
#ifndef TOOL_FOLDER_LINKS_H
#define TOOL_FOLDER_LINKS_H

#include <filesystem>
#include <string>

// True when path lies in folder or is folder; both canonical.
bool IsWithinFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The canonical target of the link at link, met in the folder whose
// canonical path is root (named folderShown in messages). Throws ToolError
// naming the link and its target when the target does not exist, or lies
// outside root and followOutside is false.
std::filesystem::path FollowFolderLink(const std::filesystem::path& link, const std::filesystem::path& root,
                                       const std::string& folderShown, bool followOutside);

#endif
