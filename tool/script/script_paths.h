// The paths that an update script's UpdateFile entries write, as the
// updater reads them: for extract --old, which finds each delta's old file
// in an old game folder.
#ifndef TOOL_SCRIPT_PATHS_H
#define TOOL_SCRIPT_PATHS_H

#include <map>
#include <string>
#include <vector>

struct ScriptPath {
    std::string Path;         // code page 932, from the install (or data) folder, "\"-separated
    bool Data;                // mode d: from the data folder
};

// By the NameKey of the file name; the first entry of a name wins, as in
// the updater's run it is the first that is written.
std::map<std::u32string, ScriptPath> ScriptPathsByName(const std::vector<unsigned char>& script);

#endif
