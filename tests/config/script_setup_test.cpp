// The update script's [SETUP]: every key, defaults, and what stops the read.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/win32/payload.h"
#include "config/config_fixture.h"

namespace {

// Checks how ReadScriptSetup fills ScriptSetup, the install mode and the agreement texts, using a
// script on disk and an archive built in memory. BuildArchive lays out the image, SetUp opens it
// as LoadedDirectory, and Read merges a test's overrides into these keys, writes the script and
// runs the reader. The results land in globals, which the tests inspect afterwards and which have
// to be cleared between reads. The order of these four keys matters: the test of missing keys
// expects the reader to take them in this sequence.
const ProfileKeys RequiredKeys = {
    { "CompanyName", "Tallow" },
    { "GameTitle", "スクリプトのゲーム" },
    { "GameClass", "ScriptClass" },
    { "GameDir", "ScriptGame" },
};

// A plain archive image: entries' bytes from offset 16, each raised to a
// multiple of 16, then the directory of 280-byte records, neither
// compressed nor scrambled.
std::vector<unsigned char> BuildArchive(const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The header is reserved first and filled in last, because the directory's offset is known
    // only once the data has been laid down.
    std::vector<unsigned char> image(ArchiveHeaderSize, 0);
    for (auto& e : entries) {
        image.insert(image.end(), e.second.begin(), e.second.end());
        // Rounds the end up to the alignment: 9 bytes from offset 16 end at 25, and (25 + 15) / 16
        // * 16 is 32. An empty entry adds nothing. The padding is 0xEE, not 0, so a reader that
        // runs past an entry picks up visible garbage.
        image.resize((image.size() + ArchiveDataAlignment - 1) / ArchiveDataAlignment * ArchiveDataAlignment, 0xEE);
    }
    size_t directory = image.size();
    for (auto& e : entries) {
        ArchiveEntry record;
        // Just the name and the two sizes are set below; whatever else the record holds stays
        // zero.
        memset(&record, 0, sizeof record);
        // Nothing checks the length here, so an entry name must fit the record's Name with its
        // NUL.
        strcpy(record.Name, e.first.c_str());
        WriteLE32(record.ExpandedSize, (uint32_t)e.second.size());
        // Equal to the expanded size, since the bytes are stored as they are.
        WriteLE32(record.StoredSize, (uint32_t)e.second.size());
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
        image.insert(image.end(), bytes, bytes + sizeof record);
    }
    memcpy(image.data(), ArchiveMagic, 4);
    // The directory offset goes to byte 8 and the entry count to byte 12; bytes 4 to 7 keep their
    // zeros.
    WriteLE32(&image[8], (uint32_t)directory);
    WriteLE32(&image[12], (uint32_t)entries.size());
    return image;
}

class ScriptSetupTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        image_ = BuildArchive({
            { "UPDATE.INI", "[SETUP]\r\n" },
            { "agree.txt", "同意してください。\r\n第1条" },
            { "title.txt", "ようこそ" },
            { "empty.txt", "" },
            { "nul.txt", std::string("ab\0cd", 5) },
        });
        // Payload points into image_, so the vector must not be resized or reassigned while the
        // test runs.
        Payload.Address = image_.data();
        Payload.Size = (uint32_t)image_.size();
        LoadedDirectory = OpenArchive(&Payload);
        ASSERT_TRUE(LoadedDirectory != 0);
    }

    void TearDown() override
    {
        GlobalFree(LoadedDirectory);
        LoadedDirectory = 0;
        // The image dies with the fixture object, so the global must not keep its address.
        Payload.Address = 0;
        Payload.Size = 0;
        // The agreement blocks live until the process ends in the updater;
        // here each test releases its own.
        if (AgreementTextData)
            GlobalFree(AgreementTextData);
        if (AgreementTitleData)
            GlobalFree(AgreementTitleData);
        ConfigTest::TearDown();
    }

    // Writes the script with the required keys and the overrides applied,
    // then reads it; checks the result and the boxes shown.
    void Read(const Overrides& overrides, int result, const char* caption = "INSTCMMN",
              const std::vector<std::string>& boxTexts = {})
    {
        std::string text = "[SETUP]\r\n" + ProfileLines(RequiredKeys, overrides);
        text += "[UPDATE]\r\nUpdateFile00=readme.txt\r\n";
        WriteScript(text);
        // Set again for every read, because a successful one leaves the switch at 0.
        ReportMissingKeys = 1;
        MessageBoxRecorder boxes;
        EXPECT_EQ(result, ReadScriptSetup());
        ExpectErrorBoxes(boxes, caption, boxTexts);
    }

    std::vector<unsigned char> image_;
};

TEST_F(ScriptSetupTest, ReadsEveryKeyOfAFullScript)
{
    // Both texts are longer than their fields: 1100 characters are cut to 1023 and 300 to 259,
    // each time leaving room for the NUL.
    const std::string message1100(1100, 'm');
    const std::string title300(300, 't');
    Read({ { "GameTitleA", title300.c_str() },
           { "UpdaterVersion", "1.02" },
           { "UpdaterTitle", "テスト アップデータ" },
           { "DataFolder", "data" },
           { "UpdateMessage", message1100.c_str() },
           { "ModeTextUpdateOrInstall", "1" },
           { "AgreementText", "agree.txt" },
           { "AgreementTitle", "TITLE.TXT" } },
         1);
    EXPECT_STREQ("Tallow", ScriptSetup.CompanyName);
    EXPECT_STREQ("スクリプトのゲーム", ScriptSetup.GameTitle);
    EXPECT_STREQ("ScriptClass", ScriptSetup.GameClass);
    EXPECT_STREQ("ScriptGame", ScriptSetup.GameDir);
    EXPECT_EQ(title300.substr(0, 259), ScriptSetup.GameTitleA);
    EXPECT_STREQ("1.02", ScriptSetup.UpdaterVersion);
    EXPECT_STREQ("テスト アップデータ", ScriptSetup.UpdaterTitle);
    EXPECT_STREQ("data", ScriptSetup.DataFolder);
    EXPECT_EQ(message1100.substr(0, 1023), ScriptSetup.UpdateMessage);
    EXPECT_EQ(1, ModeIsInstall);
    EXPECT_STREQ("インストール", ModeText);
    ASSERT_TRUE(AgreementTextData != 0);
    EXPECT_STREQ("同意してください。\r\n第1条", AgreementTextData);
    ASSERT_TRUE(AgreementTitleData != 0);
    // The script asks for TITLE.TXT while the archive holds title.txt, so the entry must be found
    // regardless of case.
    EXPECT_STREQ("ようこそ", AgreementTitleData);
    // The reader turns reporting off on its way, which is why missing optional keys show no box.
    EXPECT_EQ(0, ReportMissingKeys);
}

TEST_F(ScriptSetupTest, OptionalKeysMissingLeaveEmptyValuesSilently)
{
    // Old contents show that a missing key empties its field; a reader that merely skipped the key
    // would leave "stale" behind.
    strcpy(ScriptSetup.GameTitleA, "stale");
    strcpy(ScriptSetup.UpdaterVersion, "stale");
    strcpy(ScriptSetup.UpdaterTitle, "stale");
    strcpy(ScriptSetup.DataFolder, "stale");
    strcpy(ScriptSetup.UpdateMessage, "stale");
    ModeIsInstall = 1;
    // The first set leaves the optional keys out, the second gives them empty values; both must
    // end the same way, without a box.
    const Overrides emptyValues[] = {
        {},
        { { "GameTitleA", "" }, { "UpdaterVersion", "" }, { "UpdaterTitle", "" }, { "DataFolder", "" },
          { "UpdateMessage", "" }, { "ModeTextUpdateOrInstall", "" }, { "AgreementText", "" },
          { "AgreementTitle", "" } },
    };
    for (const Overrides& o : emptyValues) {
        SCOPED_TRACE(o.empty() ? "missing" : "empty");
        Read(o, 1);
        EXPECT_STREQ("", ScriptSetup.GameTitleA);
        EXPECT_STREQ("", ScriptSetup.UpdaterVersion);
        EXPECT_STREQ("", ScriptSetup.UpdaterTitle);
        EXPECT_STREQ("", ScriptSetup.DataFolder);
        EXPECT_STREQ("", ScriptSetup.UpdateMessage);
        EXPECT_EQ(0, ModeIsInstall);
        EXPECT_STREQ("アップデート", ModeText);
        EXPECT_EQ(nullptr, AgreementTextData);
        EXPECT_EQ(nullptr, AgreementTitleData);
        EXPECT_EQ(0, ReportMissingKeys);
    }
}

TEST_F(ScriptSetupTest, RequiredKeyMissingOrEmptyStopsTheRead)
{
    for (size_t i = 0; i < RequiredKeys.size(); i++) {
        const std::string& key = RequiredKeys[i].first;
        for (const char* value : { Absent, "" }) {
            SCOPED_TRACE(key + (value ? " empty" : " missing"));
            // Clears what the previous round read, so that a filled field can only come from this
            // one.
            memset(&ScriptSetup, 0, sizeof ScriptSetup);
            Read({ { key, value }, { "GameTitleA", "A" } }, 0, "INSTCMMN",
                 { u8"SETUP : " + key + u8" キーが存在しません" });
            // The keys after it are not read, and the switch stays on.
            const char* fields[] = { ScriptSetup.CompanyName, ScriptSetup.GameTitle, ScriptSetup.GameClass,
                                     ScriptSetup.GameDir };
            // With i = 2, GameClass is the bad key: CompanyName and GameTitle hold their values,
            // GameClass and GameDir are empty.
            for (size_t j = 0; j < RequiredKeys.size(); j++)
                EXPECT_EQ(j < i ? RequiredKeys[j].second : "", fields[j]) << RequiredKeys[j].first;
            // GameTitleA is present in the script, so its empty field shows that the read stopped
            // before the optional keys.
            EXPECT_STREQ("", ScriptSetup.GameTitleA);
            EXPECT_EQ(1, ReportMissingKeys);
        }
    }
}

TEST_F(ScriptSetupTest, ModeTextFollowsTheInstallSwitch)
{
    // The value is taken as a leading number, and anything but 0 means install: "2x" counts as 2
    // and " -3" as -3, while "abc" and "00" come to 0.
    struct {
        const char* value;
        int install;
    } cases[] = {
        { "1", 1 }, { "2x", 1 }, { " -3", 1 }, { "0", 0 }, { "abc", 0 }, { "", 0 }, { Absent, 0 }, { "00", 0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        Read({ { "ModeTextUpdateOrInstall", c.value } }, 1);
        EXPECT_EQ(c.install, ModeIsInstall);
        EXPECT_STREQ(c.install ? "インストール" : "アップデート", ModeText);
    }
}

// The result and the two loaded flags are separate because a read can fail after the first block
// has already been loaded.
struct AgreementCase {
    const char* text;                  // AgreementText
    const char* title;                 // AgreementTitle
    int result;
    std::vector<std::string> boxes;    // caption "UPDATE"
    bool textLoaded;
    bool titleLoaded;
};

TEST_F(ScriptSetupTest, AgreementEntriesAreLoadedOrTheirAbsenceReported)
{
    const char* notFound = "Can't Find File in Resource !!";
    // The text is loaded before the title. A missing text therefore stops the read with neither
    // block present, although title.txt exists, while a missing title leaves the text loaded. Each
    // failure shows two boxes, the general one first.
    const AgreementCase cases[] = {
        { "agree.txt", Absent, 1, {}, true, false },
        { Absent, "title.txt", 1, {}, false, true },
        { "nofile.txt", "title.txt", 0, { notFound, "'nofile.txt' not found at UPDATE.QZ3" }, false, false },
        { "agree.txt", "notitle.txt", 0, { notFound, "'notitle.txt' not found at UPDATE.QZ3" }, true, false },
    };
    for (const AgreementCase& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "-") + "/" + (c.title ? c.title : "-"));
        AgreementTextData = 0;
        AgreementTitleData = 0;
        Read({ { "AgreementText", c.text }, { "AgreementTitle", c.title } }, c.result, "UPDATE", c.boxes);
        EXPECT_EQ(c.textLoaded, AgreementTextData != 0);
        EXPECT_EQ(c.titleLoaded, AgreementTitleData != 0);
        if (AgreementTextData)
            GlobalFree(AgreementTextData);
        if (AgreementTitleData)
            GlobalFree(AgreementTitleData);
        // Zeroed after the release, since TearDown frees whatever these pointers still hold.
        AgreementTextData = 0;
        AgreementTitleData = 0;
    }
}

TEST_F(ScriptSetupTest, AgreementBlockHoldsTheWholeEntryAndTwoNuls)
{
    struct {
        const char* name;
        std::string contents;
    } cases[] = {
        { "agree.txt", "同意してください。\r\n第1条" },
        { "empty.txt", "" },
        { "nul.txt", std::string("ab\0cd", 5) },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxRecorder boxes;
        char* block = LoadAgreementEntry(c.name);
        ASSERT_TRUE(block != 0);
        // GlobalSize may report more than was asked for, so only a lower bound can be checked.
        ASSERT_GE(GlobalSize(block), c.contents.size() + 2);
        std::string expected = c.contents + std::string(2, '\0');
        // Compared by length, not as C strings: in "ab\0cd" the NUL at byte 2 would otherwise hide
        // the rest. Here 5 bytes and 2 NULs make 7.
        EXPECT_EQ(expected, std::string(block, c.contents.size() + 2));
        // The block belongs to the caller, who releases it with GlobalFree.
        GlobalFree(block);
        ExpectErrorBoxes(boxes, "UPDATE", {});
    }
    // An empty entry is still an agreement: an empty text, but present.
    Read({ { "AgreementText", "empty.txt" } }, 1);
    ASSERT_TRUE(AgreementTextData != 0);
    EXPECT_STREQ("", AgreementTextData);
}

} // namespace
