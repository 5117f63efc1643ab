/*
 * Walks the numbered values of the script's [UPDATE] section in order, parses each one and maps
 * its file name to the path written there.
 */
#include "tool/script/script_paths.h"

#include <stdio.h>

#include "config/values/script_values.h"
#include "tool/names.h"
#include "tool/script/profile_text.h"

namespace {

int LeadByte(unsigned char b)
{
    return IsCodePage932LeadByte(b);
}

} // namespace

std::map<std::u32string, ScriptPath> ScriptPathsByName(const std::vector<unsigned char>& script)
{
    std::map<std::u32string, ScriptPath> paths;
    ProfileText profile = ReadProfileText(std::string(script.begin(), script.end()));
    const ProfileSection* update = FindProfileSection(profile, "UPDATE");
    for (unsigned i = 0; i < (unsigned)ScriptListLength; i++) {
        char name[32];
        snprintf(name, sizeof name, "UpdateFile%02u", i);
        const ProfileKey* k = FindProfileKey(update, name);
        // The first gap ends the list: with UpdateFile01 missing or empty, UpdateFile02 is not
        // looked at.
        if (!k || k->Value.empty())
            break;
        // One byte is held back so that a value cut to fit still ends in zero.
        std::vector<char> buffer(ListValueSize, 0);
        k->Value.copy(buffer.data(), buffer.size() - 1);
        UpdateValue v;
        // A value that is not taken, or whose file name is empty, skips only itself.
        if (ParseUpdateValue(buffer.data(), buffer.size(), LeadByte, &v) != ValueTaken || !v.Path[v.NameOffset])
            continue;
        paths.emplace(NameKey(v.Path + v.NameOffset), ScriptPath{ v.Path, v.Mode == Data });
    }
    return paths;
}
