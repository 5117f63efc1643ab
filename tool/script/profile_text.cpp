/*
 * Splits a text into lines in one pass and files each key under the section opened last. Skipped
 * lines are counted too, so the numbers match the file. Nothing is dropped as a repeat while
 * reading; the two searches take the first match instead. They return pointers into the profile,
 * which must outlive them unchanged.
 */
#include "tool/script/profile_text.h"

namespace {

// Blanks (spaces and tabs) at both ends removed.
std::string Trim(const std::string& s)
{
    size_t first = s.find_first_not_of(" \t"), last = s.find_last_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

} // namespace

bool SameProfileName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

ProfileText ReadProfileText(const std::string& text)
{
    ProfileText profile;
    size_t at = 0;
    for (unsigned number = 1; at < text.size(); number++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        // Splitting at LF leaves the CR of a CR LF in place, and it shields blanks before it from
        // the first Trim, hence the second.
        if (!line.empty() && line.back() == '\r')
            line = Trim(line.substr(0, line.size() - 1));
        if (line.empty())
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // In "[SETUP]" the bracket is at 6, so 5 characters are taken; without a "]" the rest
            // of the line is the name.
            std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            profile.Sections.push_back(ProfileSection{ name, number, {} });
            continue;
        }
        // Lines before the first section belong to none.
        if (profile.Sections.empty())
            continue;
        size_t equals = line.find('=');
        ProfileKey key{ Trim(line.substr(0, equals)), "", number };
        if (equals != std::string::npos) {
            std::string value = Trim(line.substr(equals + 1));
            // The size test keeps a lone quote, which is its own last character, as a value.
            if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
                value = value.substr(1, value.size() - 2);
            key.Value = value;
        }
        profile.Sections.back().Keys.push_back(key);
    }
    return profile;
}

const ProfileSection* FindProfileSection(const ProfileText& profile, const std::string& name)
{
    for (const ProfileSection& s : profile.Sections)
        if (SameProfileName(s.Name, name))
            return &s;
    return 0;
}

const ProfileKey* FindProfileKey(const ProfileSection* section, const std::string& name)
{
    // A missing section is accepted, so FindProfileSection's result can be passed on untested.
    if (!section)
        return 0;
    for (const ProfileKey& k : section->Keys)
        if (SameProfileName(k.Name, name))
            return &k;
    return 0;
}
