/*
 * Predicts how the updater would treat an update by repeating its look-ups and its reading of the
 * script over the list of entries. CheckUpdateScript indexes the entry names, reads the script,
 * and hands one Checker through the checks, each of which adds its findings there. The checks also
 * share the used flags: those of [SETUP] and [UPDATE] set them for the entries they reach, and
 * CheckEntries reports what is still unset, so it has to run after them. Findings are sorted at
 * the end, so the order of the checks does not decide the order of the report.
 */
#include "tool/script/script_check.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "archive/delta/delta_format.h"
#include "config/values/number_text.h"
#include "config/values/value_list.h"
#include "config/values/script_values.h"
#include "tool/names.h"
#include "tool/script/profile_text.h"

namespace {

// Also the default File of a finding. The sort in CheckUpdateScript tells the script's findings
// from those of other entries by comparing with this text.
const char* const ScriptName = "UPDATE.INI";

struct KnownKey {
    const char* name;
    size_t buffer;            // the updater's buffer for the value, NUL included
    bool required;
};

// Two checks rest on this table: CheckSetup takes the required keys and the buffer sizes from it,
// and CheckUnknownKeys warns about each [SETUP] key that is not in it. A key that the updater
// learns to read has to be added here, or scripts that use it get that warning.
const KnownKey SetupKeys[] = {
    { "CompanyName", 260, true },      { "GameTitle", 260, true },       { "GameClass", 260, true },
    { "GameDir", 260, true },          { "GameTitleA", 260, false },     { "UpdaterVersion", 260, false },
    { "UpdaterTitle", 260, false },    { "DataFolder", 260, false },     { "UpdateMessage", 1024, false },
    { "ModeTextUpdateOrInstall", 260, false }, { "AgreementText", 260, false }, { "AgreementTitle", 260, false },
};

// Filled by position in CheckUpdateScript, so a change in the order of the fields has to be made
// there too. The update is held by reference and must outlive the Checker.
struct Checker {
    const UpdateContents& update;
    std::vector<ScriptFinding> findings;
    std::vector<bool> used;               // entries the script makes the updater read
    // The first entry of each name as the updater's look-up compares names:
    // every look-up is one search, so a check costs n log n in the entries.
    std::map<std::u32string, size_t> firstEntries;
    // Runs parallel to update.Entries: the key at i belongs to the entry at i.
    std::vector<std::u32string> entryKeys;
    std::map<std::u32string, std::vector<size_t>> deltaEntries;   // "?N?name" by the key of name

    void Add(bool error, unsigned line, const std::string& text, const std::string& file = ScriptName)
    {
        findings.push_back(ScriptFinding{ error, file, line, text });
    }
};

std::string Quoted(const std::string& cp932)
{
    return "\"" + DisplayName(cp932) + "\"";
}

// Has to run once before FindEntry, UseDeltaEntries or MissingEntryText, which see only what is
// indexed here.
void IndexEntries(Checker& c)
{
    c.entryKeys.reserve(c.update.Entries.size());
    for (size_t i = 0; i < c.update.Entries.size(); i++) {
        c.entryKeys.push_back(NameKey(c.update.Entries[i]));
        // insert leaves an existing key alone, so the lowest index stays: if entries 0 and 3 have
        // equal keys, the map keeps 0. Assigning with [] would keep 3 and turn the look-up round.
        c.firstEntries.insert({ c.entryKeys.back(), i });
        const char* file = 0;
        // A result of 0 or more marks a delta entry, and file then gives the name that the delta
        // is for. Deltas from several old versions of one file so gather under one key.
        if (DeltaEntryVersion(c.update.Entries[i].c_str(), &file) >= 0)
            c.deltaEntries[NameKey(file)].push_back(i);
    }
}

// The first entry that the updater's look-up finds for name, or -1.
long FindEntry(const Checker& c, const std::string& name)
{
    // The index is returned signed to make room for -1; callers test for that before they use it
    // as an index.
    auto found = c.firstEntries.find(NameKey(name));
    return found == c.firstEntries.end() ? -1 : (long)found->second;
}

// Marks the delta entries of name ("?N?name") as read and counts them.
size_t UseDeltaEntries(Checker& c, const std::string& name)
{
    auto found = c.deltaEntries.find(NameKey(name));
    if (found == c.deltaEntries.end())
        return 0;
    for (size_t i : found->second)
        c.used[i] = true;
    return found->second.size();
}

// A name's key with full-width Latin letters and digits folded to their
// ASCII forms as well.
std::u32string LooseKey(std::u32string key)
{
    // Full-width forms lie in the same order as ASCII, so one shift maps them: U+FF21 becomes 0x21
    // + 0x20 = 0x41, "A". This has to come before the loop that raises case, since full-width "a"
    // first becomes ASCII "a" and only then "A".
    for (char32_t& c : key)
        if (c >= 0xFF01 && c <= 0xFF5E)
            c = c - 0xFF01 + 0x21;
    for (char32_t& c : key)
        if (c >= 'a' && c <= 'z')
            c = c - 'a' + 'A';
    return key;
}

// Why the archive has no entry for name, as a finding's text.
std::string MissingEntryText(const Checker& c, const std::string& name)
{
    std::string text = "the archive has no entry " + Quoted(name);
    // Callers come here only after FindEntry found nothing, so an entry whose loose key matches
    // must differ in its exact key. The walk over all entries is made only for a missing name, not
    // in the normal look-up.
    const std::u32string loose = LooseKey(NameKey(name));
    for (size_t i = 0; i < c.entryKeys.size(); i++)
        if (LooseKey(c.entryKeys[i]) == loose)
            return text + "; " + Quoted(c.update.Entries[i]) + " differs from it in letter width, which the "
                                                               "updater's look-up does not forgive";
    if (name.find('/') != std::string::npos)
        return text + " (the updater splits paths at \"\\\" only, so it looks for the whole path)";
    return text;
}

// An empty string is not digits, so a key that is only the prefix, such as "UpdateFile", gets no
// index from ListIndex.
bool IsDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Leading blanks and a sign, then at least one digit: a number to TextToInt32.
bool HasLeadingNumber(const std::string& s)
{
    // For a blank string at is npos, and for a lone "+" it equals the size; the bounds test in the
    // return turns both away. Text after the digits does not matter: "-5MB" counts as a number,
    // "MB5" does not.
    size_t at = s.find_first_not_of(" \t\r\n\v\f");
    if (at != std::string::npos && (s[at] == '+' || s[at] == '-'))
        at++;
    return at < s.size() && s[at] >= '0' && s[at] <= '9';
}

// The value in the updater's buffer of size bytes: cut to size - 1.
std::vector<char> InBuffer(const std::string& value, size_t size)
{
    // The buffer starts out all zero and at most size - 1 bytes are copied, so the text always
    // ends in a NUL: with size 260, a value of 300 bytes keeps its first 259. The size must be at
    // least 1, or size - 1 wraps round.
    std::vector<char> buffer(size, 0);
    memcpy(buffer.data(), value.data(), value.size() < size - 1 ? value.size() : size - 1);
    return buffer;
}

int LeadByte(unsigned char b)
{
    return IsCodePage932LeadByte(b);
}

// ---- The bytes of the script and of the texts ------------------------------------

bool StartsWithMark(const std::vector<unsigned char>& text)
{
    return text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF;
}

// Line numbers (from 1) of the lines that are not code page 932 text.
std::vector<unsigned> LinesNotCodePage932(const std::string& text)
{
    std::vector<unsigned> lines;
    size_t at = 0;
    for (unsigned number = 1; at < text.size(); number++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::u32string decoded;
        std::string line = text.substr(at, end - at);
        // NUL is tested apart from the decoding, so a line with one is listed even if it decodes.
        // A CR before the line end stays part of the line here.
        if (!DecodeCodePage932(line, &decoded) || line.find('\0') != std::string::npos)
            lines.push_back(number);
        at = end + 1;
    }
    return lines;
}

void CheckScriptBytes(Checker& c, const std::vector<unsigned char>& script)
{
    // The mark by itself tells that the text is UTF-8, so one finding is given in place of one for
    // each line that fails to decode.
    if (StartsWithMark(script)) {
        c.Add(true, 1, "the script starts with a UTF-8 byte-order mark: the updater reads it in code page 932 "
                       "(Shift-JIS), where those bytes spoil the first line; store it in code page 932 (qz2 pack "
                       "converts a script that starts with the mark)");
        return;
    }
    for (unsigned line : LinesNotCodePage932(std::string(script.begin(), script.end())))
        c.Add(true, line, "this line is not code page 932 (Shift-JIS) text: the updater would show or use "
                          "garbled text (pack converts UTF-8 with --utf8-texts)");
}

// All findings here are warnings and carry the entry's own name as their file, so the sort puts
// them after those of the script. A text that cannot be read is passed over without a finding.
void CheckText(Checker& c, size_t index, const char* key)
{
    std::vector<unsigned char> text;
    if (!c.update.Read || !c.update.Read(index, &text))
        return;
    const std::string file = DisplayName(c.update.Entries[index]);
    if (StartsWithMark(text)) {
        c.Add(false, 1, std::string(key) + " text starts with a UTF-8 byte-order mark: it is shown as stray "
                                           "characters; store it in code page 932",
              file);
        return;
    }
    std::string s(text.begin(), text.end());
    std::vector<unsigned> bad = LinesNotCodePage932(s);
    if (!bad.empty())
        c.Add(false, bad[0], std::string(key) + " text is not code page 932 (Shift-JIS) text here: it is shown garbled" +
                                 (bad.size() > 1 ? " (and on " + std::to_string(bad.size() - 1) + " more lines)" : ""),
              file);
    size_t nul = s.find('\0');
    if (nul != std::string::npos)
        c.Add(false, 0, std::string(key) + " text holds a NUL byte: it is shown only up to there", file);
    // The agreement text goes into a multi-line edit control, which breaks
    // lines at CR LF only; the title goes into a static text, which takes LF.
    for (size_t i = 0; strcmp(key, "AgreementText") == 0 && i < s.size(); i++) {
        // i == 0 is tested first, since a line end at the very start has no byte before it to look
        // at.
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) {
            c.Add(false, 0, std::string(key) + " text ends lines with LF alone: the agreement box runs them "
                                               "together; end lines with CR LF",
                  file);
            // One finding for the whole text is enough, however many lines end this way.
            break;
        }
    }
}

// ---- Sections and keys ---------------------------------------------------------------

// Repeated sections and keys, which the updater never reads.
void CheckRepeats(Checker& c, const ProfileText& profile)
{
    for (size_t i = 0; i < profile.Sections.size(); i++) {
        const ProfileSection& s = profile.Sections[i];
        const ProfileSection* first = FindProfileSection(profile, s.Name);
        // Compares addresses, not contents: the search returns the first element of that name, so
        // any other address means a repeat. This works because s is a reference into the profile;
        // a copy would never match.
        if (first != &s) {
            if (SameProfileName(s.Name, "SETUP") || SameProfileName(s.Name, "UPDATE"))
                c.Add(false, s.Line, "section [" + DisplayName(s.Name) + "] again: the updater reads only the first, "
                                     "at line " + std::to_string(first->Line) + "; its keys here are never read");
            // The one warning covers the keys of a repeated section, so they are not looked at one
            // by one.
            continue;
        }
        if (!SameProfileName(s.Name, "SETUP") && !SameProfileName(s.Name, "UPDATE"))
            continue;
        for (const ProfileKey& k : s.Keys) {
            const ProfileKey* firstKey = FindProfileKey(&s, k.Name);
            if (firstKey != &k)
                c.Add(false, k.Line, DisplayName(k.Name) + " again: the updater reads only the first, at line " +
                                         std::to_string(firstKey->Line));
        }
    }
}

// UpdateFile00..15 and CopyFile00..15: the index of a key of the list, -1
// for a key that is not of the list, or ScriptListLength and more for one
// beyond it; *twoDigits when the index is written as the updater writes it.
long ListIndex(const std::string& key, const char* prefix, bool* twoDigits)
{
    size_t n = strlen(prefix);
    if (key.size() <= n || !SameProfileName(key.substr(0, n), prefix) || !IsDigits(key.substr(n)))
        return -1;
    std::string digits = key.substr(n);
    *twoDigits = digits.size() == 2;
    // More than six digits are not converted, as std::stol throws when a number does not fit;
    // 999999 is beyond the list in any case. "UpdateFile07" gives 7 with *twoDigits true,
    // "UpdateFile7" gives 7 with false, and "UpdateFile16" gives 16.
    return digits.size() > 6 ? 999999 : std::stol(digits);
}

void CheckUnknownKeys(Checker& c, const ProfileSection* setup, const ProfileSection* update)
{
    // A missing section is not reported here; CheckSetup and CheckUpdate do that.
    if (setup) {
        for (const ProfileKey& k : setup->Keys) {
            bool known = false;
            for (const KnownKey& s : SetupKeys)
                known = known || SameProfileName(k.Name, s.name);
            if (!known)
                c.Add(false, k.Line, DisplayName(k.Name) + " is not a key of [SETUP] that the updater reads");
        }
    }
    if (!update)
        return;
    for (const ProfileKey& k : update->Keys) {
        if (SameProfileName(k.Name, "RequiredDiskSpace") || SameProfileName(k.Name, "OverwriteOnly"))
            continue;
        bool known = false;
        for (const char* prefix : { "UpdateFile", "CopyFile" }) {
            bool twoDigits = false;
            long index = ListIndex(k.Name, prefix, &twoDigits);
            if (index < 0)
                continue;
            // Set for any index, so a key with a bad one gets the exact complaint below and not
            // the general one about unknown keys as well.
            known = true;
            // Beyond the list is an error, whatever the digits look like. A wrong spelling within
            // it is a warning that names the right one: "UpdateFile7" and "UpdateFile007" are both
            // pointed to UpdateFile07.
            if (index >= ScriptListLength)
                c.Add(true, k.Line, DisplayName(k.Name) + " is never read: the updater reads " + prefix + "00 to " +
                                        prefix + "15 only; split the update into several patches");
            else if (!twoDigits)
                c.Add(false, k.Line, DisplayName(k.Name) + " is never read: the updater asks for " + prefix +
                                         (index < 10 ? "0" : "") + std::to_string(index) + ", two digits");
        }
        if (!known)
            c.Add(false, k.Line, DisplayName(k.Name) + " is not a key of [UPDATE] that the updater reads");
    }
}

void CheckSetup(Checker& c, const ProfileSection* setup)
{
    if (!setup) {
        c.Add(true, 0, "the script has no section [SETUP]: the updater stops at start (CompanyName is missing)");
        return;
    }
    for (const KnownKey& s : SetupKeys) {
        const ProfileKey* k = FindProfileKey(setup, s.name);
        // An empty value counts as missing. For a required key the finding points at the key's
        // line if there is one, and otherwise at the section's own line.
        if (!k || k->Value.empty()) {
            if (s.required)
                c.Add(true, k ? k->Line : setup->Line, std::string("[SETUP] has no ") + s.name +
                                                           (k ? " value" : "") + ": the updater stops at start");
            continue;
        }
        // One byte of the buffer is for the NUL: with 260, a value of 259 bytes passes and one of
        // 260 is warned about.
        if (k->Value.size() > s.buffer - 1)
            c.Add(false, k->Line, std::string(s.name) + " has " + std::to_string(k->Value.size()) +
                                      " bytes: the updater reads only the first " + std::to_string(s.buffer - 1));
    }
    const ProfileKey* mode = FindProfileKey(setup, "ModeTextUpdateOrInstall");
    if (mode && !mode->Value.empty() && !HasLeadingNumber(mode->Value))
        c.Add(false, mode->Line, "ModeTextUpdateOrInstall \"" + DisplayName(mode->Value) +
                                     "\" is no number: taken as 0, the update wording");
    for (const char* key : { "AgreementText", "AgreementTitle" }) {
        const ProfileKey* k = FindProfileKey(setup, key);
        if (!k || k->Value.empty())
            continue;
        // The look-up uses the name as cut to the buffer, so an overlong name is searched for in
        // the form the updater would have, not as the script spells it.
        std::string name(InBuffer(k->Value, 260).data());
        long index = FindEntry(c, name);
        if (index < 0) {
            c.Add(true, k->Line, std::string(key) + " names an entry that is missing: " +
                                     MissingEntryText(c, name) + "; the updater stops at start");
            continue;
        }
        // Without this mark CheckEntries would report the agreement text as named by nothing.
        c.used[(size_t)index] = true;
        CheckText(c, (size_t)index, key);
    }
}

// Keys of a list that are present and not empty (the updater takes an empty
// value for a missing key); the first index without one.
size_t ListEnd(const ProfileSection* update, const char* prefix, std::vector<const ProfileKey*>* keys)
{
    // Every slot is filled, also those after a gap, because CheckGaps needs them. update may be 0:
    // each look-up then finds nothing and the result is 0.
    keys->assign(ScriptListLength, nullptr);
    for (size_t i = 0; i < (size_t)ScriptListLength; i++) {
        char name[32];
        snprintf(name, sizeof name, "%s%02u", prefix, (unsigned)i);
        const ProfileKey* k = FindProfileKey(update, name);
        (*keys)[i] = k && !k->Value.empty() ? k : nullptr;
    }
    // With 00, 01 and 03 present the result is 2, so only 00 and 01 are treated as read, and
    // (*keys)[3] stays set for CheckGaps to report.
    size_t end = 0;
    while (end < (size_t)ScriptListLength && (*keys)[end])
        end++;
    return end;
}

void CheckGaps(Checker& c, const std::vector<const ProfileKey*>& keys, size_t end, const char* prefix)
{
    // The slot at end is the empty one, so the search starts behind it. When the list is full, end
    // equals the size and the loop does not run.
    for (size_t i = end + 1; i < keys.size(); i++) {
        if (!keys[i])
            continue;
        char missing[32];
        snprintf(missing, sizeof missing, "%s%02u", prefix, (unsigned)end);
        c.Add(true, keys[i]->Line, DisplayName(keys[i]->Name) + " is never read: " + missing +
                                       " is missing or empty, and the updater stops at the first missing key");
    }
}

// What CheckUpdateFiles keeps of the first key that writes a path, to name it when another key
// writes the same one. A modeDigit below 0 is taken to overlap with every digit.
struct Target {
    std::string key;          // what it was given by
    int32_t modeDigit;
};

// Hints on the items that the updater takes from an UpdateFile value.
void CheckUpdateItems(Checker& c, const ProfileKey& k)
{
    // Called only for values that ParseUpdateValue has taken. It walks the raw text again because
    // the parsed result no longer shows a drive letter or a mistaken mode number.
    std::vector<char> buffer = InBuffer(k.Value, ListValueSize);
    const char* cursor = buffer.data();
    for (int n = 0; n < 3; n++) {
        while (*cursor == ' ' || *cursor == '\t')
            cursor++;
        const char* end = cursor;
        while (*end && *end != ',' && *end != '\r' && *end != '\n')
            end++;
        std::string item(cursor, end);
        if (item.empty())
            break;
        // Only the first item can be the install mode. "1,a.dat" passes without a hint, while
        // "12,a.dat" gets one, as 12 has two digits.
        if (n == 0 && item.size() > 1 && IsDigits(item))
            c.Add(false, k.Line, "\"" + item + "\" is no install-mode digit (one digit, 0 to 9): the updater takes it "
                                               "as the path");
        if (item.size() > 1 && item[1] == ':')
            c.Add(false, k.Line, "\"" + DisplayName(item.substr(0, 2)) + "\" at the start of an item is taken as a disc "
                                                                         "number and dropped: write paths relative "
                                                                         "to the game folder");
        // At the NUL the walk has to stop: one step further would leave the text of the value.
        if (!*end)
            break;
        cursor = end + 1;
    }
}

void CheckUpdateFiles(Checker& c, const std::vector<const ProfileKey*>& keys, size_t end,
                      std::map<std::u32string, Target>* installTargets)
{
    // Data files are kept apart from the files of the game folder: the same path in both is no
    // clash, and CheckCopyFiles is given only the latter.
    std::map<std::u32string, Target> dataTargets;
    for (size_t i = 0; i < end; i++) {
        const ProfileKey& k = *keys[i];
        const std::string key = DisplayName(k.Name);
        std::vector<char> buffer = InBuffer(k.Value, ListValueSize);
        UpdateValue v;
        // A refused value leaves no path to go on with, so the remaining checks are skipped for
        // this key, but the keys after it are still checked.
        if (ParseUpdateValue(buffer.data(), buffer.size(), LeadByte, &v) != ValueTaken) {
            c.Add(true, k.Line, key + ": an item is longer than a path may be (259 bytes), or the value longer "
                                      "than 1023: the updater refuses the update");
            continue;
        }
        CheckUpdateItems(c, k);
        // The archive is searched by the file name alone: for "save\a.dat" the name is "a.dat".
        // The empty path has to be tested before the empty name, since it has no name either and
        // would get the message about a folder.
        std::string name = v.Path + v.NameOffset;
        if (!v.Path[0]) {
            c.Add(true, k.Line, key + " names no file");
            continue;
        }
        if (name.empty()) {
            c.Add(true, k.Line, key + ": \"" + DisplayName(v.Path) + "\" ends in \"\\\": it names a folder, not a file");
            continue;
        }
        long index = FindEntry(c, name);
        // Called even when the whole entry was found, because it also marks the deltas as used. A
        // file that has only deltas is not missing, hence the test of both below.
        size_t deltas = UseDeltaEntries(c, name);
        if (index < 0 && !deltas)
            c.Add(true, k.Line, key + ": " + MissingEntryText(c, name) +
                                    "; the update stops with a write failure there");
        else if (index >= 0)
            c.used[(size_t)index] = true;
        if (deltas && v.Mode == Data)
            c.Add(true, k.Line, key + ": \"" + DisplayName(v.Path) + "\" is a data file (mode d), which keeps the "
                                    "player's content: the archive's delta of it can never apply; pack the whole file");

        std::map<std::u32string, Target>& targets = v.Mode == Data ? dataTargets : *installTargets;
        // Two keys clash only if one install mode can run both: digits 0 and 1 for one path give
        // no warning, while equal digits, or one key without a digit, do.
        auto found = targets.find(NameKey(v.Path));
        if (found == targets.end()) {
            targets[NameKey(v.Path)] = Target{ key, v.ModeDigit };
        } else if (found->second.modeDigit < 0 || v.ModeDigit < 0 || found->second.modeDigit == v.ModeDigit) {
            c.Add(false, k.Line, key + " writes \"" + DisplayName(v.Path) + "\" as " + found->second.key +
                                     " does: the later one wins");
        }
    }
}

void CheckCopyFiles(Checker& c, const std::vector<const ProfileKey*>& keys, size_t end,
                    const std::map<std::u32string, Target>& installTargets)
{
    for (size_t i = 0; i < end; i++) {
        const ProfileKey& k = *keys[i];
        const std::string key = DisplayName(k.Name);
        std::vector<char> buffer = InBuffer(k.Value, ListValueSize);
        CopyValue v;
        int problem = ParseCopyValue(buffer.data(), &v);
        // Tested before the parser's result, so a bad mode character is reported as such even if
        // the rest of the value has a problem too.
        if (v.HasModePrefix && (v.ModeCharacter < 0 || v.ModeCharacter > 9)) {
            c.Add(true, k.Line, key + ": the install-mode character \"" + DisplayName(std::string(1, buffer[0])) +
                                    "\" is no digit 0 to 9: the entry never applies");
            continue;
        }
        if (problem == ValueBadDisc) {
            // The disc prefix starts the value, or follows the two bytes of the mode prefix when
            // there is one.
            const char* at = buffer.data() + (v.HasModePrefix ? 2 : 0);
            c.Add(true, k.Line, key + ": the disc prefix \"" + DisplayName(std::string(at, 2)) +
                                    "\" is no digit 0 to 9: the updater refuses the update");
            continue;
        }
        if (problem == ValueTooLong) {
            c.Add(true, k.Line, key + ": the path is longer than a path may be (259 bytes): the updater refuses the "
                                      "update");
            continue;
        }
        // An empty path is a warning and not an error as in CheckUpdateFiles, because here it has
        // a meaning: the whole disc.
        if (!v.Path[0]) {
            c.Add(false, k.Line, key + " names no path: the whole disc is copied into the game folder");
            continue;
        }
        auto found = installTargets.find(NameKey(v.Path));
        if (found != installTargets.end())
            c.Add(false, k.Line, key + " copies \"" + DisplayName(v.Path) + "\" from the disc after " +
                                     found->second.key + " wrote it: the disc's file wins");
    }
}

// A missing key, an empty value and a missing section all pass without a finding; only a value
// with no leading number is reported. "500MB" passes, "lots" does not.
void CheckNumber(Checker& c, const ProfileSection* update, const char* name, const char* meaning)
{
    const ProfileKey* k = FindProfileKey(update, name);
    if (k && !k->Value.empty() && !HasLeadingNumber(k->Value))
        c.Add(false, k->Line, std::string(name) + " \"" + DisplayName(k->Value) + "\" is no number: " + meaning);
}

void CheckUpdate(Checker& c, const ProfileSection* update)
{
    CheckNumber(c, update, "RequiredDiskSpace", "the free space is not checked");
    CheckNumber(c, update, "OverwriteOnly", "taken as 0 (off)");
    std::vector<const ProfileKey*> updates, copies;
    size_t updateEnd = ListEnd(update, "UpdateFile", &updates);
    size_t copyEnd = ListEnd(update, "CopyFile", &copies);
    if (updateEnd == 0 && copyEnd == 0)
        c.Add(true, update ? update->Line : 0,
              std::string(update ? "[UPDATE]" : "the script, which has no section [UPDATE],") +
                  " has neither UpdateFile00 nor CopyFile00: the updater has nothing to do and stops");
    CheckGaps(c, updates, updateEnd, "UpdateFile");
    CheckGaps(c, copies, copyEnd, "CopyFile");
    std::map<std::u32string, Target> installTargets;
    // Has to come before CheckCopyFiles, which looks up its paths in the targets collected here.
    CheckUpdateFiles(c, updates, updateEnd, &installTargets);
    CheckCopyFiles(c, copies, copyEnd, installTargets);
}

// Entries that the updater never reads: shadowed by an earlier one of the
// same name, or named by nothing in the script.
void CheckEntries(Checker& c)
{
    for (size_t i = 0; i < c.update.Entries.size(); i++) {
        const std::string name = DisplayName(c.update.Entries[i]);
        // at cannot fail: IndexEntries has put the key of every entry into the map.
        long first = (long)c.firstEntries.at(c.entryKeys[i]);
        // Tested before the used flag, as FindEntry only leads to the first of equal names. A
        // later one would otherwise be called unnamed although the script does name it.
        if (first != (long)i)
            c.Add(false, 0, "the entry " + Quoted(c.update.Entries[i]) + " is never read: the updater always finds " +
                                Quoted(c.update.Entries[(size_t)first]) + " before it",
                  name);
        else if (!c.used[i])
            c.Add(false, 0, "the entry " + Quoted(c.update.Entries[i]) + " is named by nothing in the script: it "
                                                                          "only makes the patch larger",
                  name);
    }
}

} // namespace

std::vector<ScriptFinding> CheckUpdateScript(const UpdateContents& update)
{
    Checker c{ update, {}, std::vector<bool>(update.Entries.size(), false), {}, {}, {} };
    IndexEntries(c);
    long script = FindEntry(c, ScriptName);
    if (script < 0) {
        c.Add(true, 0, "the update has no entry UPDATE.INI: the updater cannot start without its script");
        return c.findings;
    }
    // The script names itself nowhere, so it is marked by hand.
    c.used[(size_t)script] = true;
    std::vector<unsigned char> bytes;
    // Without a reader, or when it fails, no finding is added and nothing further is checked.
    if (!update.Read || !update.Read((size_t)script, &bytes))
        return c.findings;
    CheckScriptBytes(c, bytes);
    ProfileText profile = ReadProfileText(std::string(bytes.begin(), bytes.end()));
    // Both pointers lead into profile and may be 0; the checks below take that into account.
    const ProfileSection* setup = FindProfileSection(profile, "SETUP");
    const ProfileSection* updateSection = FindProfileSection(profile, "UPDATE");
    CheckRepeats(c, profile);
    CheckUnknownKeys(c, setup, updateSection);
    CheckSetup(c, setup);
    CheckUpdate(c, updateSection);
    CheckEntries(c);
    // The script's findings first, by line; then those of other entries.
    std::stable_sort(c.findings.begin(), c.findings.end(), [](const ScriptFinding& a, const ScriptFinding& b) {
        bool aScript = a.File == ScriptName, bScript = b.File == ScriptName;
        if (aScript != bScript)
            return aScript;
        return aScript && a.Line < b.Line;
    });
    return c.findings;
}

std::string FormatFinding(const ScriptFinding& f)
{
    return f.File + (f.Line ? ":" + std::to_string(f.Line) : "") + (f.Error ? ": error: " : ": warning: ") + f.Text;
}
