// The profile readers: values found, missing and cut to their buffers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "config/config_fixture.h"

namespace {

using ProfileReaders = ConfigTest;

// Runs the profile readers and the settings error box against small INI files written through the
// fixture, then compares three things: the return code, the caller's buffer or integer, and the
// message boxes that appeared. ReadSetupKey and ReadIntKey work on the setup file, ReadScriptKey
// on the script, where the caller also names the section. The ReportMissingKeys switch decides
// whether a missing key shows a box, so the tables set it before the read where both states
// matter. A MessageBoxRecorder has to exist before the call whose boxes it is to catch.
struct SetupKeyCase {
    const char* lines;       // section [SETUP] of SETUP.INI
    const char* key;
    int report;              // ReportMissingKeys
    int result;
    const char* value;
    const char* box;         // UTF-8, or none
};

TEST_F(ProfileReaders, ReadSetupKeyReadsNonEmptyValuesAndReportsMissingOnes)
{
    // An empty value gives the same outcome as an absent key: result 0, an empty buffer and the
    // same box. Key names match in either case, and blanks or quotes around the value are dropped,
    // so "companyname = Tallow Soft " yields "Tallow Soft". In the last row GameDir exists, but
    // only under [OTHER], so finding it would mean the section was ignored.
    const SetupKeyCase cases[] = {
        { "CompanyName=Tallow\r\n", "CompanyName", 1, 1, "Tallow", 0 },
        { "companyname = Tallow Soft \r\n", "CompanyName", 1, 1, "Tallow Soft", 0 },
        { "CompanyName=\"quoted\"\r\n", "CompanyName", 1, 1, "quoted", 0 },
        { "CompanyName=\r\n", "CompanyName", 1, 0, "", u8"SETUP.INI : CompanyName キーが存在しません" },
        { "GameTitle=x\r\n", "CompanyName", 1, 0, "", u8"SETUP.INI : CompanyName キーが存在しません" },
        { "CompanyName=\r\n", "CompanyName", 0, 0, "", 0 },
        { "GameTitle=x\r\n", "CompanyName", 0, 0, "", 0 },
        { "GameTitle=x\r\n[OTHER]\r\nGameDir=y\r\n", "GameDir", 1, 0, "", u8"SETUP.INI : GameDir キーが存在しません" },
    };
    for (const SetupKeyCase& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteSetupIni(c.lines);
        ReportMissingKeys = c.report;
        MessageBoxRecorder boxes;
        char buffer[64];
        // The filler makes the zero check below meaningful: for "Tallow" the bytes 6 to 63 must
        // have been cleared by the reader.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.result, ReadSetupKey(c.key, buffer, sizeof buffer));
        EXPECT_STREQ(c.value, buffer);
        // Everything behind the value is zero.
        for (size_t i = strlen(buffer); i < sizeof buffer; i++)
            ASSERT_EQ(0, buffer[i]) << "byte " << i;
        ExpectErrorBoxes(boxes, "INSTCMMN", c.box ? std::vector<std::string>{ c.box } : std::vector<std::string>{});
        EXPECT_EQ(c.report, ReportMissingKeys) << "the reader never changes the switch";
    }
}

TEST_F(ProfileReaders, MissingFileCountsAsMissingKey)
{
    // Both paths name files that do not exist. The switch is not set here, so the boxes expected
    // below depend on reporting being on already.
    strcpy(SetupIniPath, (folder_ + "\\NOFILE.INI").c_str());
    strcpy(TempScriptPath, (folder_ + "\\NOSCRIPT.INI").c_str());
    MessageBoxRecorder boxes;
    char buffer[32];
    EXPECT_EQ(0, ReadSetupKey("GameExe", buffer, sizeof buffer));
    EXPECT_EQ(0, ReadScriptKey("SETUP", "GameDir", buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    // The boxes are compared in call order. The setup reader's message begins with the file name,
    // the script reader's with the section.
    ExpectErrorBoxes(boxes, "INSTCMMN",
                     { u8"SETUP.INI : GameExe キーが存在しません", u8"SETUP : GameDir キーが存在しません" });
}

TEST_F(ProfileReaders, LongValuesAreCutToTheBufferAndCountAsFound)
{
    const std::string long300(300, 'v');
    WriteSetupIni("Long=" + long300 + "\r\n");
    WriteScript("[UPDATE]\r\nLong=" + long300 + "\r\n");
    struct { int size; } sizes[] = { { 260 }, { 20 }, { 1024 } };
    MessageBoxRecorder boxes;
    for (auto s : sizes) {
        std::vector<char> buffer(s.size, 'x');
        // One byte is kept for the NUL: size 260 yields 259 characters, size 20 yields 19, and
        // size 1024 holds all 300.
        std::string expected = long300.substr(0, s.size - 1 < 300 ? s.size - 1 : 300);
        EXPECT_EQ(1, ReadSetupKey("Long", buffer.data(), s.size)) << s.size;
        EXPECT_EQ(expected, std::string(buffer.data())) << s.size;
        // Refilled so that the text left by ReadSetupKey cannot pass for a result of
        // ReadScriptKey.
        buffer.assign(s.size, 'x');
        EXPECT_EQ(1, ReadScriptKey("UPDATE", "Long", buffer.data(), s.size)) << s.size;
        EXPECT_EQ(expected, std::string(buffer.data())) << s.size;
    }
    ExpectErrorBoxes(boxes, "INSTCMMN", {});
}

TEST_F(ProfileReaders, CutInsideADoubleByteCharacterLeavesNoStrayByte)
{
    // Ten times "ア" (83 41) into 12 bytes: the platform may stop before the
    // character that does not fit; whatever it leaves behind the text is 0.
    std::string value;
    for (int i = 0; i < 10; i++)
        value += "ア";
    WriteSetupIni("Kana=" + value + "\r\n");
    char buffer[12];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(1, ReadSetupKey("Kana", buffer, sizeof buffer));
    size_t length = strlen(buffer);
    // Five characters take bytes 0 to 9. A sixth would fill bytes 10 and 11 and leave no room for
    // the NUL, so at least 10 bytes must survive.
    EXPECT_GE(length, 10u);
    EXPECT_EQ(value.substr(0, length), std::string(buffer));
    for (size_t i = length; i < sizeof buffer; i++)
        EXPECT_EQ(0, buffer[i]) << "byte " << i;
}

TEST_F(ProfileReaders, ReadScriptKeyNamesSectionAndKeyInItsMessage)
{
    // CompanyName stands only under [SETUP], so asking for it in UPDATE must count as missing.
    WriteScript("[SETUP]\r\nCompanyName=Tallow\r\n[UPDATE]\r\nUpdateFile00=u,data\\bgm.dat\r\nEmpty=\r\n");
    struct {
        const char* section;
        const char* key;
        int report;
        int result;
        const char* value;
        const char* box;
    } cases[] = {
        { "SETUP", "CompanyName", 1, 1, "Tallow", 0 },
        { "update", "updatefile00", 1, 1, "u,data\\bgm.dat", 0 },
        { "SETUP", "GameClass", 1, 0, "", u8"SETUP : GameClass キーが存在しません" },
        { "UPDATE", "Empty", 1, 0, "", u8"UPDATE : Empty キーが存在しません" },
        { "UPDATE", "CompanyName", 1, 0, "", u8"UPDATE : CompanyName キーが存在しません" },
        { "UPDATE", "UpdateFile01", 0, 0, "", 0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        ReportMissingKeys = c.report;
        MessageBoxRecorder boxes;
        char buffer[260];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.result, ReadScriptKey(c.section, c.key, buffer, sizeof buffer));
        EXPECT_STREQ(c.value, buffer);
        ExpectErrorBoxes(boxes, "INSTCMMN", c.box ? std::vector<std::string>{ c.box } : std::vector<std::string>{});
    }
}

TEST_F(ProfileReaders, ReadIntKeyConvertsTextAndLeavesTheIntegerAloneWhenMissing)
{
    // Text without digits still counts as found: B gives result 1 and value 0. D is beyond 32 bits
    // and is clamped to 2147483647, while the empty E is treated like the absent G.
    WriteSetupIni("A=12abc\r\nB=abc\r\nC= -5\r\nD=99999999999\r\nE=\r\nF=+8\r\n");
    struct {
        const char* key;
        int result;
        int32_t value;
        const char* box;
    } cases[] = {
        { "A", 1, 12, 0 },
        { "B", 1, 0, 0 },
        { "C", 1, -5, 0 },
        { "D", 1, 2147483647, 0 },
        { "F", 1, 8, 0 },
        { "E", 0, 77, u8"SETUP.INI : E キーが存在しません" },
        { "G", 0, 77, u8"SETUP.INI : G キーが存在しません" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        MessageBoxRecorder boxes;
        // No row converts to 77, so a value of 77 afterwards proves that the integer was not
        // written, which 0 could not show.
        int32_t value = 77;
        EXPECT_EQ(c.result, ReadIntKey(c.key, &value));
        EXPECT_EQ(c.value, value);
        ExpectErrorBoxes(boxes, "INSTCMMN", c.box ? std::vector<std::string>{ c.box } : std::vector<std::string>{});
    }
}

TEST_F(ProfileReaders, SettingsErrorIsOwnedByTheWizardWhileItsWindowExists)
{
    HWND wizard = CreateWindowExA(0, "STATIC", "wizard", WS_OVERLAPPED, 0, 0, 100, 100, 0, 0, 0, 0);
    ASSERT_TRUE(wizard != 0);
    WizardWindow = wizard;
    {
        MessageBoxRecorder boxes;
        ShowSettingsError("SETUP.INI : SetupBmps エラー");
        ASSERT_EQ(1u, boxes.Boxes().size());
        const SeenBox& box = boxes.Boxes()[0];
        EXPECT_EQ("INSTCMMN", box.Caption);
        EXPECT_EQ(u8"SETUP.INI : SetupBmps エラー", box.Text);
        EXPECT_EQ(BoxIcon::Error, box.Icon);
        EXPECT_EQ(std::vector<int>{ IDOK }, box.Buttons);
        EXPECT_EQ(wizard, box.Owner);
    }
    // A closed wizard owns nothing: the box still appears, without an owner.
    DestroyWindow(wizard);
    // WizardWindow still holds the destroyed handle here, so this call has to notice that the
    // window is gone, not merely that the variable is 0. The first recorder has left its scope, so
    // this one sees just the second box.
    MessageBoxRecorder boxes;
    ShowSettingsError("SETUP.INI : Shortcuts オーバー");
    ExpectErrorBoxes(boxes, "INSTCMMN", { u8"SETUP.INI : Shortcuts オーバー" });
    // The variable is global; cleared so that the dead handle does not reach a later test.
    WizardWindow = 0;
}

} // namespace
