// The publisher's settings for a patch made by "qz2 make-patch" (a small
// text file of Key=Value lines, SETUP.TXT), and the update script
// UPDATE.INI written from them.
#ifndef TOOL_PATCH_PATCH_SCRIPT_H
#define TOOL_PATCH_PATCH_SCRIPT_H

#include <stdint.h>

#include <string>
#include <vector>

struct PatchSetting {
    std::string Key;       // spelled as the updater's script spells it
    std::string Value;     // code page 932, blanks at both ends removed
    unsigned Line = 0;
};

struct PatchSettings {
    std::string File;                     // as named on the command line
    std::vector<PatchSetting> Settings;   // in the order that the script lists them

    // The setting of that key, or 0.
    PatchSetting* Find(const std::string& key);
    const PatchSetting* Find(const std::string& key) const;
};

// Reads the settings: UTF-8 (with or without byte-order mark) or code page
// 932; blank lines, lines starting with ";" and a "[SETUP]" line are
// passed over. The keys of the script's [SETUP], and RequiredDiskSpace and
// OverwriteOnly of its [UPDATE]. Throws ToolError naming each line with an
// unknown key, a key given twice, a value that the updater cannot take, and
// each required key missing. An empty value counts as none, as for the
// updater.
PatchSettings ReadPatchSettings(const std::string& file);

// The most that the updater takes as RequiredDiskSpace (a 32-bit signed
// number).
const uint64_t MostDiskSpace = 2147483647;

// UPDATE.INI in code page 932 with CRLF line ends: [SETUP] from the
// settings, then [UPDATE] with RequiredDiskSpace (from the settings, or
// requiredBytes, at most MostDiskSpace), OverwriteOnly when set, and
// UpdateFile00... for the paths (code page 932, from the install folder).
std::string PatchScript(const PatchSettings& settings, const std::vector<std::string>& paths, uint64_t requiredBytes);

#endif
