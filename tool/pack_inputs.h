// The inputs of qz2 pack, shared with qz2 check of a folder: the files named
// on the command line with their entry names, the texts converted from
// UTF-8, and the check of the update script among them.
#ifndef TOOL_PACK_INPUTS_H
#define TOOL_PACK_INPUTS_H

#include <stddef.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool/script/script_check.h"

struct PackInput {
    std::filesystem::path File;
    std::string Name;        // code page 932
};

// The files named, folders replaced by the files directly inside them, each
// with its entry name. Throws ToolError naming every file whose name cannot
// be an entry's, and for a symbolic link in a folder that leads outside it
// unless followLinksOut (tool/folder_links.h).
std::vector<PackInput> CollectInputs(const std::vector<std::string>& words, bool followLinksOut);

// Throws ToolError for two names that the updater's case-insensitive
// look-up cannot tell apart.
void RefuseEqualNames(const std::vector<PackInput>& inputs);

// The script "UPDATE.INI", then the agreement texts that it names,
// converted from UTF-8 to code page 932: those that start with a UTF-8
// byte-order mark, or all of them when utf8 is set; by input index. Throws
// ToolError naming each line that code page 932 cannot hold.
typedef std::map<size_t, std::vector<unsigned char>> ConvertedTexts;
ConvertedTexts ConvertTexts(const std::vector<PackInput>& files, bool utf8);

// The update script's findings over these inputs, as they will be packed,
// with entries of these further names behind them (make-patch's deltas).
std::vector<ScriptFinding> CheckPackInputs(const std::vector<PackInput>& files, const ConvertedTexts& converted,
                                           const std::vector<std::string>& moreNames = {});

#endif
