// A profile (INI) text read the way the system's profile functions read a
// file: sections and keys named without regard to case, the first section
// of a name and the first key of a name in it being the ones found, blanks
// around names and values removed, and a value enclosed in a pair of equal
// quotes taken without them. Each section and key keeps its line number,
// for messages. Bytes are taken as they are (code page 932 for the
// updater's files): "[", "]", "=" and line ends never occur as the second
// byte of a double-byte character where they are looked for.
#ifndef TOOL_PROFILE_TEXT_H
#define TOOL_PROFILE_TEXT_H

#include <string>
#include <vector>

struct ProfileKey {
    std::string Name;         // as written
    std::string Value;        // blanks and enclosing quotes removed
    unsigned Line;            // from 1
};

struct ProfileSection {
    std::string Name;         // as written
    unsigned Line;
    std::vector<ProfileKey> Keys;   // in file order, repeats included
};

struct ProfileText {
    std::vector<ProfileSection> Sections;   // in file order, repeats included
};

ProfileText ReadProfileText(const std::string& text);

// Names compared as the profile functions compare them.
bool SameProfileName(const std::string& a, const std::string& b);

// The section that the profile functions read for name (the first of that
// name), or 0.
const ProfileSection* FindProfileSection(const ProfileText& profile, const std::string& name);

// The key that they read in it (the first of that name), or 0.
const ProfileKey* FindProfileKey(const ProfileSection* section, const std::string& name);

#endif
