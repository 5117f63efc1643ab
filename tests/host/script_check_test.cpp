// qz2's check of an update script, on scripts with the faults that the
// updater stops at or silently skips: each case lists every finding it
// must give (error or warning, line, words of its text), and no other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/script/script_check.h"

namespace {

// One finding that a case demands. The severity, line and file must match exactly, while words
// need only occur somewhere in the finding's text, so a message can be reworded around them
// without breaking the case.
struct Expected {
    bool error;
    unsigned line;
    std::string words;
    std::string file = "UPDATE.INI";
};

const std::string SetupSection = "[SETUP]\r\n"                     // line 1
                          "CompanyName=Example Soft\r\n"
                          "GameTitle=Game\r\n"
                          "GameClass=GameWindow\r\n"
                          "GameDir=Game\r\n"                // line 5
                          "AgreementText=license.txt\r\n"
                          "[UPDATE]\r\n";                   // line 7

// One row of the table, filled by position, so the order of the fields matters. The last two have
// defaults, and a row that replaces license must still give extra, as {} if there is none.
struct Case {
    std::string name;
    std::string script;                  // UPDATE.INI; "" for none
    std::vector<Expected> expected;
    std::vector<std::pair<std::string, std::string>> extra = {};   // further entries
    std::string license = "Terms\r\nMore terms\r\n";
};

// Builds an update in memory from the case and returns what the check finds in it. Three stock
// entries are present in each case, so a script must name all three or expect a warning for each
// one that it leaves out.
std::vector<ScriptFinding> Check(const Case& c)
{
    std::vector<std::pair<std::string, std::string>> entries;
    // An empty script means that the entry is absent, not that it is there with no contents; the
    // "no script" case depends on this.
    if (!c.script.empty())
        entries.push_back({ "UPDATE.INI", c.script });
    entries.push_back({ "readme.txt", "read me" });
    entries.push_back({ "bgm.dat", "music" });
    entries.push_back({ "license.txt", c.license });
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    // The names go in with the same order as the pairs, because Read gets only an index: index i
    // must select the contents that belong to Entries[i].
    UpdateContents update;
    for (const auto& e : entries)
        update.Entries.push_back(e.first);
    // The reader borrows entries by reference, which holds because update ends with this function
    // too. It reports success for each index, so failed reads play no part in these cases.
    update.Read = [&](size_t i, std::vector<unsigned char>* contents) {
        contents->assign(entries[i].second.begin(), entries[i].second.end());
        return true;
    };
    return CheckUpdateScript(update);
}

TEST(ScriptCheck, FindsWhatTheUpdaterStopsAtOrSkips)
{
    const std::string files = "UpdateFile00=readme.txt\r\nUpdateFile01=u,data\\bgm.dat\r\n";   // lines 8, 9
    const std::string longPath(300, 'a');
    const Case cases[] = {
        { "a sound script", SetupSection + files + "CopyFile00=1:voice\\v.dat\r\n", {} },
        { "a required key missing", "[SETUP]\r\nCompanyName=A\r\nGameTitle=B\r\nGameDir=C\r\nGameClass=\r\n"
                                    "AgreementText=license.txt\r\n[UPDATE]\r\nUpdateFile00=readme.txt\r\n"
                                    "UpdateFile01=bgm.dat\r\n",
          { { true, 5, "[SETUP] has no GameClass value" } } },
        { "no [SETUP]", "[UPDATE]\r\nUpdateFile00=readme.txt\r\nUpdateFile01=bgm.dat\r\n",
          { { true, 0, "no section [SETUP]" }, { false, 0, "named by nothing", "license.txt" } } },
        { "a gap in the numbering", SetupSection + files + "UpdateFile03=bgm.dat\r\n",
          { { true, 10, "UpdateFile03 is never read: UpdateFile02 is missing" } } },
        { "more than 16 items", SetupSection + files + "UpdateFile16=readme.txt\r\n",
          { { true, 10, "reads UpdateFile00 to UpdateFile15 only" } } },
        { "an item longer than a path", SetupSection + files + "UpdateFile02=" + longPath + "\r\n",
          { { true, 10, "longer than a path" } } },
        { "a copy path longer than a path", SetupSection + files + "CopyFile00=1:" + longPath + "\r\n",
          { { true, 10, "longer than a path" } } },
        { "a disc that is no digit", SetupSection + files + "CopyFile00=x:voice\\v.dat\r\n",
          { { true, 10, "disc prefix \"x:\" is no digit" } } },
        { "an install-mode character that is no digit", SetupSection + files + "CopyFile00=a,1:v.dat\r\n",
          { { true, 10, "install-mode character \"a\" is no digit" } } },
        { "a file the archive lacks", SetupSection + files + "UpdateFile02=nothere.txt\r\n",
          { { true, 10, "no entry \"nothere.txt\"" } } },
        { "a file the archive holds as deltas only", SetupSection + files + "UpdateFile02=data\\game.pak\r\n",
          {}, { { "?0?game.pak", "delta" }, { "?1?GAME.PAK", "delta" } } },
        { "a delta of a data file", SetupSection + files + "UpdateFile02=d,save\\config.ini\r\n",
          { { true, 10, "data file (mode d), which keeps the player's content" } },
          { { "config.ini", "whole" }, { "?0?config.ini", "delta" } } },
        { "a delta of no file of the script", SetupSection + files,
          { { false, 0, "named by nothing", "?0?other.pak" } }, { { "?0?other.pak", "delta" } } },
        { "a case difference the look-up forgives", SetupSection + "UpdateFile00=README.TXT\r\nUpdateFile01=BGM.Dat\r\n",
          {} },
        { "a width difference it does not forgive",
          SetupSection + files + "UpdateFile02=\x82\x92\x82\x85\x82\x81\x82\x84\x82\x8D\x82\x85.txt\r\n",
          { { true, 10, "differs from it in letter width" } } },
        { "a path with slashes", SetupSection + "UpdateFile00=readme.txt\r\nUpdateFile01=data/bgm.dat\r\n",
          { { true, 9, "splits paths at \"\\\" only" }, { false, 0, "named by nothing", "bgm.dat" } } },
        { "two entries writing one file", SetupSection + files + "UpdateFile02=o,readme.txt\r\n",
          { { false, 10, "writes \"readme.txt\" as UpdateFile00 does" } } },
        { "one file for two install modes", SetupSection + "UpdateFile00=1,readme.txt\r\nUpdateFile01=2,readme.txt\r\n"
                                                    "UpdateFile02=bgm.dat\r\n",
          {} },
        { "a copy over an updated file", SetupSection + files + "CopyFile00=1:readme.txt\r\n",
          { { false, 10, "after UpdateFile00 wrote it" } } },
        { "two digits where a mode digit goes", SetupSection + files + "UpdateFile02=12,readme.txt\r\n",
          { { false, 10, "\"12\" is no install-mode digit" }, { true, 10, "no entry \"12\"" } } },
        { "a drive letter", SetupSection + files + "UpdateFile02=C:\\readme.txt\r\n",
          { { false, 10, "\"C:\" at the start of an item is taken as a disc number" } } },
        { "nothing to do", SetupSection + "RequiredDiskSpace=100\r\n",
          { { true, 7, "neither UpdateFile00 nor CopyFile00" }, { false, 0, "named by nothing", "readme.txt" },
            { false, 0, "named by nothing", "bgm.dat" } } },
        { "keys the updater does not read", SetupSection + files + "UpdateFlie02=readme.txt\r\nUpdateFile3=bgm.dat\r\n",
          { { false, 10, "UpdateFlie02 is not a key of [UPDATE]" }, { false, 11, "asks for UpdateFile03, two digits" } } },
        { "a key and a section again", SetupSection + files + "UpdateFile00=bgm.dat\r\n[setup]\r\nGameDir=X\r\n",
          { { false, 10, "UpdateFile00 again: the updater reads only the first, at line 8" },
            { false, 11, "section [setup] again" } } },
        { "numbers that are none", SetupSection + files + "RequiredDiskSpace=lots\r\nOverwriteOnly=yes\r\n",
          { { false, 10, "RequiredDiskSpace \"lots\" is no number" }, { false, 11, "OverwriteOnly \"yes\" is no number" } } },
        { "a byte-order mark", "\xEF\xBB\xBF" + SetupSection + files,
          { { true, 1, "UTF-8 byte-order mark" }, { true, 0, "no section [SETUP]" },
            { false, 0, "named by nothing", "license.txt" } } },
        { "a line in UTF-8", SetupSection + files + "UpdateMessage=\xE3\x81\x82\r\n",
          { { true, 10, "not code page 932" }, { false, 10, "UpdateMessage is not a key of [UPDATE]" } } },
        { "an agreement text the archive lacks", "[SETUP]\r\nCompanyName=A\r\nGameTitle=B\r\nGameClass=C\r\n"
                                                 "GameDir=D\r\nAgreementText=terms.txt\r\n[UPDATE]\r\n" + files,
          { { true, 6, "AgreementText names an entry that is missing" },
            { false, 0, "named by nothing", "license.txt" } } },
        { "an agreement text with lone LF", SetupSection + files,
          { { false, 0, "LF alone", "license.txt" } }, {}, "Terms\nMore terms\n" },
        { "an entry the script never names", SetupSection + files, { { false, 0, "named by nothing", "extra.bin" } },
          { { "extra.bin", "x" } } },
        { "no script", "", { { true, 0, "no entry UPDATE.INI" } } },
    };
    // The expectations do not stop the loop, so one run reports each failing case by its name.
    for (const Case& c : cases) {
        std::vector<ScriptFinding> found = Check(c);
        // All findings as text, put into the failure messages to show what the check really gave.
        std::string all;
        for (const ScriptFinding& f : found)
            all += "\n  " + FormatFinding(f);
        // The count catches findings that no row asked for; the loop below catches those that are
        // missing or differ. Neither is enough alone.
        EXPECT_EQ(c.expected.size(), found.size()) << c.name << ":" << all;
        for (const Expected& e : c.expected) {
            // The order of the findings is left open: an expected one may match at any position.
            bool seen = false;
            for (const ScriptFinding& f : found)
                seen = seen || (f.Error == e.error && f.Line == e.line && f.File == e.file &&
                                f.Text.find(e.words) != std::string::npos);
            EXPECT_TRUE(seen) << c.name << ": no " << (e.error ? "error" : "warning") << " at " << e.file << ":"
                              << e.line << " with \"" << e.words << "\"; found:" << all;
        }
    }
}

TEST(ScriptCheck, FormatsFindingsWithFileAndLine)
{
    EXPECT_EQ("UPDATE.INI:3: error: x", FormatFinding({ true, "UPDATE.INI", 3, "x" }));
    EXPECT_EQ("a.txt: warning: y", FormatFinding({ false, "a.txt", 0, "y" }));
}

} // namespace

// 20,000 entries: every name looked up through one index, so the check
// ends (it took minutes when each look-up walked the entries). The findings
// are those of a small update: the two named entries are used, a name that
// an earlier one hides is found, and every other entry is named by nothing.
TEST(ScriptCheck, TwentyThousandEntriesAreChecked)
{
    // Both items differ in case from the entries F00000.DAT and F19999.DAT made below, and the
    // second has a mode and a folder as well, so the index must fold case and look up the last
    // part of the path.
    const std::string script = SetupSection + "UpdateFile00=f00000.dat\r\nUpdateFile01=u,data\\F19999.DAT\r\n";
    // Contents for indexes 0 and 1 alone, in the order of the first two names in Entries.
    std::vector<std::string> contents = { script, "Terms\r\n" };
    UpdateContents update;
    update.Entries = { "UPDATE.INI", "license.txt" };
    for (unsigned i = 0; i < 20000; i++) {
        char name[16];
        // Five digits fit the whole range up to 19999; a name is 10 characters and its terminator,
        // within the 16 bytes.
        snprintf(name, sizeof name, "F%05u.DAT", i);
        update.Entries.push_back(name);
    }
    // Equal to F00007.DAT but for case, and placed after it: the look-up stops at the earlier
    // entry, so this one is the hidden one.
    update.Entries.push_back("f00007.dat");
    update.Read = [&](size_t i, std::vector<unsigned char>* bytes) {
        // The data entries have names but no contents, so reading one fails. The test expects no
        // finding from that, as the zero for other below shows.
        if (i >= contents.size())
            return false;
        bytes->assign(contents[i].begin(), contents[i].end());
        return true;
    };
    size_t unnamed = 0, hidden = 0, other = 0;
    for (const ScriptFinding& f : CheckUpdateScript(update)) {
        // The hidden entry's message is compared in full, since it must name both entries in the
        // right order.
        if (f.Text.find("is named by nothing in the script") != std::string::npos)
            unnamed++;
        else if (f.Text == "the entry \"f00007.dat\" is never read: the updater always finds \"F00007.DAT\" before it")
            hidden++;
        else
            other++;
    }
    // 20,000 numbered entries less the two that the script names. F00007.DAT is among them, while
    // f00007.dat counts as hidden and gets no second warning for being unnamed.
    EXPECT_EQ(19998u, unnamed);
    EXPECT_EQ(1u, hidden);
    EXPECT_EQ(0u, other);
}
