// What the updater would refuse or trip on at run time in an update: its
// script "UPDATE.INI" read as the updater reads it (the profile functions'
// rules, and the updater's own parsing of the [UPDATE] values), checked
// against the entries that the archive holds.
#ifndef TOOL_SCRIPT_CHECK_H
#define TOOL_SCRIPT_CHECK_H

#include <functional>
#include <string>
#include <vector>

struct ScriptFinding {
    bool Error;               // else a warning
    std::string File;         // the entry it is about (UTF-8), "UPDATE.INI" mostly
    unsigned Line;            // from 1, or 0 for the whole file
    std::string Text;
};

struct UpdateContents {
    std::vector<std::string> Entries;     // entry names in code page 932, in directory order
    // The contents of entry i (the script, agreement texts); false when they
    // cannot be read (the reason is reported elsewhere).
    std::function<bool(size_t index, std::vector<unsigned char>* contents)> Read;
};

// Every finding, in the order of the script.
std::vector<ScriptFinding> CheckUpdateScript(const UpdateContents& update);

// "FILE:LINE: error: TEXT" (or warning), one finding a line.
std::string FormatFinding(const ScriptFinding& finding);

#endif
