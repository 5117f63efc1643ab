/*
 * Reads the publisher's settings file and writes the updater's script from it. ReadPatchSettings
 * turns the text into code page 932, checks each line against the Rules table and gathers the
 * problems, so that one ToolError names them together. What it returns is in table order with the
 * table's spelling of the keys, and PatchScript relies on that when it looks up each key's
 * section.
 */
#include "tool/patch/patch_script.h"

#include <stdio.h>

#include "tool/errors.h"
#include "tool/files.h"
#include "tool/names.h"
#include "tool/script/script_texts.h"

namespace {

enum ValueKind { Text, Number, Bytes };

struct KeyRule {
    const char* Key;
    bool Update;          // in [UPDATE], not [SETUP]
    bool Required;
    ValueKind Kind;
    size_t Most;          // bytes of a text value (the updater's buffer less its NUL)
};

// The keys in the order that the script lists them.
const KeyRule Rules[] = {
    { "CompanyName", false, true, Text, 259 },
    { "GameTitle", false, true, Text, 259 },
    { "GameClass", false, true, Text, 259 },
    { "GameDir", false, true, Text, 259 },
    { "GameTitleA", false, false, Text, 259 },
    { "UpdaterVersion", false, false, Text, 259 },
    { "UpdaterTitle", false, false, Text, 259 },
    { "UpdateMessage", false, false, Text, 1023 },
    { "ModeTextUpdateOrInstall", false, false, Number, 0 },
    { "AgreementText", false, false, Text, 259 },
    { "AgreementTitle", false, false, Text, 259 },
    { "RequiredDiskSpace", true, false, Bytes, 0 },
    { "OverwriteOnly", true, false, Number, 0 },
};

// Folds ASCII letters alone. The results are compared and not written out, so the script keeps the
// spelling of the table and of the values.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    return s;
}

// Space and tab lie below 0x40, where second bytes of code page 932 begin, so no character is cut
// in half. A blank text returns before last is used.
std::string Trim(const std::string& s)
{
    size_t first = s.find_first_not_of(" \t"), last = s.find_last_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

const KeyRule* RuleOf(const std::string& key)
{
    for (const KeyRule& r : Rules)
        if (Upper(key) == Upper(r.Key))
            return &r;
    return 0;
}

std::string KnownKeys()
{
    std::string keys;
    for (const KeyRule& r : Rules)
        keys += std::string(keys.empty() ? "" : ", ") + r.Key;
    return keys;
}

// A sign alone is refused: for "+" i starts at 1, which is already the size. An empty text fails
// in the same way.
bool IsDecimal(const std::string& s, bool sign)
{
    size_t i = sign && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size())
        return false;
    for (; i < s.size(); i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Why the updater could not take the value, or "".
std::string ValueProblem(const KeyRule& rule, const std::string& value)
{
    switch (rule.Kind) {
    case Text:
        if (value.size() > rule.Most)
            return "the value takes " + std::to_string(value.size()) + " bytes in code page 932; the updater reads " +
                   std::to_string(rule.Most);
        return "";
    case Number:
        return IsDecimal(value, true) ? "" : "the value is not a whole number";
    case Bytes:
        if (!IsDecimal(value, false))
            return "the value is not a number of bytes";
        // The length is tested first because std::stoull throws on a number too large for it, and
        // ten digits always fit. Leading zeros count as digits, so 00000000001 is refused.
        if (value.size() > 10 || std::stoull(value) > MostDiskSpace)
            return "the updater reads at most " + std::to_string(MostDiskSpace) + " bytes";
        return "";
    }
    return "";
}

} // namespace

// Returns null for a key that was not given. The pointer leads into Settings and lasts until that
// vector changes.
PatchSetting* PatchSettings::Find(const std::string& key)
{
    for (PatchSetting& s : Settings)
        if (Upper(s.Key) == Upper(key))
            return &s;
    return 0;
}

const PatchSetting* PatchSettings::Find(const std::string& key) const
{
    return const_cast<PatchSettings*>(this)->Find(key);
}

PatchSettings ReadPatchSettings(const std::string& file)
{
    std::vector<unsigned char> bytes = TextToCodePage932(ReadWholeFile(file), file);
    std::string text(bytes.begin(), bytes.end());
    // In code page 932, "=", ";", "[" at the start of a line and the line
    // ends are never the second byte of a character.
    std::vector<PatchSetting> given;
    std::string problems;
    // Each problem starts with a line break; the throw at the end cuts off the first one.
    auto problem = [&](unsigned line, const std::string& what) {
        problems += "\n" + file + ": line " + std::to_string(line) + ": " + what;
    };
    size_t at = 0;
    for (unsigned line = 1; at < text.size(); line++) {
        size_t end = text.find('\n', at);
        // A last line without a line break ends at the end of the text; at then passes text.size()
        // and the loop stops.
        end = end == std::string::npos ? text.size() : end;
        std::string content = Trim(text.substr(at, end - at));
        at = end + 1;
        // The first Trim stops at the carriage return, so blanks before it are still there and
        // need a second one.
        if (!content.empty() && content.back() == '\r')
            content = Trim(content.substr(0, content.size() - 1));
        if (content.empty() || content[0] == ';')
            continue;
        if (content[0] == '[') {
            if (Upper(content) != "[SETUP]")
                problem(line, "\"" + DisplayName(content) + "\": the settings take no section but [SETUP]");
            continue;
        }
        // The first "=" divides the line, so GameTitle=A=B has the value A=B.
        size_t equals = content.find('=');
        if (equals == std::string::npos) {
            problem(line, "\"" + DisplayName(content) + "\" is not Key=Value");
            continue;
        }
        std::string key = Trim(content.substr(0, equals)), value = Trim(content.substr(equals + 1));
        const KeyRule* rule = RuleOf(key);
        // DataFolder is not in Rules; tested later, it would be reported as an unknown key.
        if (Upper(key) == "DATAFOLDER") {
            problem(line, "DataFolder is not taken: make-patch writes each file's path from the game folder; "
                          "leave DataFolder out");
        } else if (!rule) {
            problem(line, "unknown key \"" + DisplayName(key) + "\"; the keys are " + KnownKeys());
        } else {
            // given holds the table's spelling, so gametitle and GameTitle count as the same key.
            bool twice = false;
            for (const PatchSetting& s : given)
                if (s.Key == rule->Key) {
                    problem(line, std::string(rule->Key) + " is given twice (first on line " +
                                  std::to_string(s.Line) + ")");
                    twice = true;
                }
            // An empty value is no problem here; further down it counts as not given.
            std::string why = value.empty() ? "" : ValueProblem(*rule, value);
            if (!why.empty())
                problem(line, std::string(rule->Key) + ": " + why);
            // A value with a problem is kept too, so that a required key is not reported as
            // missing as well. Of two lines with one key the first stays.
            if (!twice)
                given.push_back({ rule->Key, value, line });
        }
    }
    PatchSettings settings;
    settings.File = file;
    // Going through Rules on the outside puts the settings in the table's order, whatever the
    // order in the file.
    for (const KeyRule& r : Rules) {
        bool found = false;
        for (const PatchSetting& s : given)
            if (s.Key == r.Key && !s.Value.empty()) {
                settings.Settings.push_back(s);
                found = true;
            }
        if (r.Required && !found)
            problems += "\n" + file + ": " + r.Key + "=... is missing; the updater needs CompanyName, GameTitle, "
                        "GameClass and GameDir";
    }
    if (!problems.empty())
        throw ToolError(problems.substr(1));
    return settings;
}

// Every key in settings must be one of Rules, since what RuleOf returns is used without a test for
// null.
std::string PatchScript(const PatchSettings& settings, const std::vector<std::string>& paths, uint64_t requiredBytes)
{
    std::string script = "[SETUP]\r\n";
    for (const PatchSetting& s : settings.Settings)
        if (!RuleOf(s.Key)->Update)
            script += s.Key + "=" + s.Value + "\r\n";
    script += "\r\n[UPDATE]\r\n";
    const PatchSetting* space = settings.Find("RequiredDiskSpace");
    // The publisher's own number wins; otherwise requiredBytes is written, held down to
    // MostDiskSpace, the bound that ValueProblem sets for a given one.
    script += "RequiredDiskSpace=" +
              (space ? space->Value : std::to_string(requiredBytes < MostDiskSpace ? requiredBytes : MostDiskSpace)) +
              "\r\n";
    if (const PatchSetting* only = settings.Find("OverwriteOnly"))
        script += "OverwriteOnly=" + only->Value + "\r\n";
    for (size_t i = 0; i < paths.size(); i++) {
        char key[32];
        // Two digits are the least, not the most: 5 gives UpdateFile05 and 100 gives
        // UpdateFile100.
        snprintf(key, sizeof key, "UpdateFile%02u=", (unsigned)i);
        script += key + paths[i] + "\r\n";
    }
    return script;
}
