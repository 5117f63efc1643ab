/*
 * Resolves links to their final target and compares paths part by part, so that following one
 * depends on where it really leads.
 */
#include "tool/folder_links.h"

#include <system_error>

#include "tool/errors.h"
#include "tool/names.h"

namespace fs = std::filesystem;

bool IsWithinFolder(const fs::path& path, const fs::path& folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            break;                                  // a trailing separator
        // Whole parts are compared, so /games/ab does not lie in /games/a, though its text begins
        // the same.
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

fs::path FollowFolderLink(const fs::path& link, const fs::path& root, const std::string& folderShown,
                          bool followOutside)
{
    std::error_code ec;
    fs::path written = fs::read_symlink(link, ec);
    // canonical follows a whole chain of links, so the last target counts. Its ec replaces that of
    // read_symlink, whose result only serves the message.
    fs::path target = fs::canonical(link, ec);
    if (ec)
        throw ToolError(ShownPath(link) + ": a symbolic link to " + ShownPath(written) +
                        ", which does not exist (or cannot be reached)");
    if (!followOutside && !IsWithinFolder(target, root))
        throw ToolError(ShownPath(link) + ": a symbolic link to " + ShownPath(target) + ", outside " +
                        folderShown + ": what it leads to would be sent to every player. Links out of the "
                        "folder are not followed unless you pass --follow-links");
    return target;
}
