// qz2 under hostile folders and archives: links out of the folders it packs,
// files that change while it reads them, archives that claim more than any
// update holds, and names that the host or Windows cannot take. What the
// publisher sees: exit codes, messages, and the files written or not.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/codec/compress.h"
#include "archive/format/layout.h"
#include "host/qz2_program.h"
#include "support/archive_images.h"
#include "tool/archive_file.h"
#include "tool/command.h"
#include "tool/files.h"
#include "tool/steady_read.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path& p, const Bytes& data)
{
    std::ofstream out(p, std::ios::binary);
    out.write((const char*)data.data(), (std::streamsize)data.size());
}

void WriteText(const fs::path& p, const std::string& text)
{
    WriteBytes(p, Bytes(text.begin(), text.end()));
}

class Qz2Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        work_ = fs::path(QZ2_WORK_DIR) / info->name();
        fs::remove_all(work_);
        fs::create_directories(work_);
    }
    Outcome Qz2(const std::vector<std::string>& words, unsigned memoryLimit = 0)
    {
        return RunQz2(work_, words, memoryLimit);
    }
    fs::path work_;
};

// ---- Cost bounded by the input -------------------------------------------------------

// An archive whose small compressed directory holds one record more than
// the ceiling is refused by every reader, with its claim and the ceiling
// named; one at the ceiling is read.
TEST_F(Qz2Hostile, DirectoryBeyondTheEntryCeilingIsRefused)
{
    WriteBytes(work_ / "wide.qz2", WideDirectoryImage(ArchiveEntryLimit + 1));
    WriteBytes(work_ / "full.qz2", WideDirectoryImage(ArchiveEntryLimit));
    ASSERT_LT(fs::file_size(work_ / "wide.qz2"), 400000u);
    const std::string refusal =
        "wide.qz2: damaged header: it claims 65537 entries, more than the 65536 that an archive may hold; the "
        "directory is not read\n";
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string out, err;
    } cases[] = {
        { { "list", "wide.qz2" }, 1, "", "qz2 list: " + refusal },
        { { "verify", "wide.qz2" }, 1, refusal + "wide.qz2: damaged\n", "" },
        { { "extract", "wide.qz2", "-C", "out" }, 1, "", "qz2 extract: " + refusal },
        { { "check", "wide.qz2" }, 1, "", "qz2 check: " + refusal },
    };
    for (const Case& c : cases) {
        // 256 MiB of address space: a reader that held the directory in
        // more than proportion to it would fail here.
        Outcome r = Qz2(c.words, 256 << 10);
        EXPECT_EQ(c.code, r.code) << c.words[0] << r.err;
        EXPECT_EQ(c.out, r.out.substr(0, 400)) << c.words[0];
        EXPECT_EQ(c.err, r.err.substr(0, 400)) << c.words[0];
    }
    EXPECT_FALSE(fs::exists(work_ / "out"));
    Outcome full = Qz2({ "list", "full.qz2" }, 256 << 10);
    EXPECT_EQ(0, full.code) << full.err;
    EXPECT_EQ(0u, full.out.find("full.qz2: directory compressed, not scrambled; 65536 entries\n")) << full.out.substr(0, 200);
}

// expand --size N measures the stream before it takes N bytes: a stream of
// a few bytes cannot make it reserve 4 GiB.
TEST_F(Qz2Hostile, ExpandMeasuresTheStreamBeforeItReservesTheSize)
{
    const unsigned char one[] = { 'A' };
    WriteBytes(work_ / "one.lz", CompressBlock(one, 1));
    ASSERT_LE(fs::file_size(work_ / "one.lz"), 8u);
    struct Case {
        const char* size;
        int code;
        std::string err;
    } cases[] = {
        { "4294967294", 1, "qz2 expand: one.lz: not a stream that expands to exactly 4294967294 bytes (corrupt, "
                           "truncated, or made for another size)\n" },
        { "2", 1, "qz2 expand: one.lz: not a stream that expands to exactly 2 bytes (corrupt, truncated, or made "
                  "for another size)\n" },
        { "1", 0, "" },
    };
    for (const Case& c : cases) {
        Outcome r = Qz2({ "expand", "--size", c.size, "one.lz", "one.out" }, 256 << 10);
        EXPECT_EQ(c.code, r.code) << c.size;
        EXPECT_EQ(c.err, r.err) << c.size;
        EXPECT_EQ(c.code == 0, fs::exists(work_ / "one.out")) << c.size;
    }
}


// ---- Symbolic links out of the folders being packed -----------------------------------

// The folders of a publisher: two versions of a game, a folder to pack, and
// beside them what must not ship (a key, a private folder).
class Qz2Links : public Qz2Hostile {
protected:
    void SetUp() override
    {
        Qz2Hostile::SetUp();
        for (const char* folder : { "v1/data", "v1/data2", "v2/data", "pk/sub", "private/deep" })
            fs::create_directories(work_ / folder);
        WriteText(work_ / "key.pem", "SECRET KEY");
        WriteText(work_ / "private/deep/notes.txt", "private");
        WriteText(work_ / "v1/readme.txt", "1.00");
        WriteText(work_ / "v2/readme.txt", "1.01");
        WriteText(work_ / "v1/data/stage.dat", "stage");
        WriteText(work_ / "v2/data/stage.dat", "stage");
        WriteText(work_ / "pk/a.txt", "a");
        WriteText(work_ / "pk/sub/inner.txt", "inner");
        WriteText(work_ / "SETUP.TXT", "CompanyName=Example Soft\nGameTitle=Game\nGameClass=GameWindow\nGameDir=Game\n");
    }
    void Link(const std::string& target, const std::string& link)
    {
        ASSERT_EQ(0, symlink(target.c_str(), (work_ / link).c_str())) << link;
    }
    std::string Real(const std::string& path) { return fs::canonical(work_ / path).string(); }
};

TEST_F(Qz2Links, LinksOutOfTheFolderAreRefusedNamingLinkAndTarget)
{
    const std::string outside = ": what it leads to would be sent to every player. Links out of the folder are not "
                                "followed unless you pass --follow-links\n";
    const std::vector<std::string> patch = { "make-patch", "--old", "v1", "--new", "v2", "--setup", "SETUP.TXT", "-o",
                                             "out.qz2" };
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> links;   // target, link
        std::vector<std::string> words;
        int code;
        std::string err;        // the first line of stderr; "" for none
        std::string entry;      // an entry of out.qz2 when it is written, with its contents
        std::string contents;
    } cases[] = {
        { "pack: a file outside", { { "../key.pem", "pk/key.pem" } }, { "pack", "-o", "out.qz2", "pk" }, 1,
          "qz2 pack: pk/key.pem: a symbolic link to " + Real("key.pem") + ", outside pk" + outside },
        { "pack --follow-links: a file outside", { { "../key.pem", "pk/key.pem" } },
          { "pack", "--follow-links", "-o", "out.qz2", "pk" }, 0, "", "key.pem", "SECRET KEY" },
        { "pack: a file inside, in a subfolder", { { "sub/inner.txt", "pk/inner.txt" } },
          { "pack", "-o", "out.qz2", "pk" }, 0, "", "inner.txt", "inner" },
        { "check: a file outside", { { "../key.pem", "pk/key.pem" } }, { "check", "pk" }, 1,
          "qz2 check: pk/key.pem: a symbolic link to " + Real("key.pem") + ", outside pk" + outside },
        { "make-patch: a file outside", { { "../../key.pem", "v2/data/key.pem" } }, patch, 1,
          "qz2 make-patch: v2/data/key.pem: a symbolic link to " + Real("key.pem") + ", outside v2" + outside },
        { "make-patch: a folder outside", { { "../private", "v2/private" } }, patch, 1,
          "qz2 make-patch: v2/private: a symbolic link to " + Real("private") + ", outside v2" + outside },
        { "make-patch: a system folder", { { "/etc", "v2/etc" } }, patch, 1,
          "qz2 make-patch: v2/etc: a symbolic link to /etc, outside v2" + outside },
        { "make-patch: a link that leads nowhere", { { "gone.dat", "v2/data/gone.dat" } }, patch, 1,
          "qz2 make-patch: v2/data/gone.dat: a symbolic link to gone.dat, which does not exist (or cannot be "
          "reached)\n" },
        { "make-patch: a loop", { { "..", "v2/data/up" } }, patch, 1,
          "qz2 make-patch: v2/data/up: a symbolic link to " + Real("v2") +
              ", a folder that holds the link itself: following it would never end\n" },
        { "make-patch --follow-links: the root of the system", { { "/", "v2/data/root" } },
          { "make-patch", "--follow-links", "--old", "v1", "--new", "v2", "--setup", "SETUP.TXT", "-o", "out.qz2" },
          1, "qz2 make-patch: v2/data/root: a symbolic link to /, a folder that holds the link itself: following it "
             "would never end\n" },
        { "make-patch --follow-links: a file outside", { { "../../key.pem", "v2/data/key.pem" } },
          { "make-patch", "--follow-links", "--old", "v1", "--new", "v2", "--setup", "SETUP.TXT", "-o", "out.qz2" },
          0, "", "key.pem", "SECRET KEY" },
        { "make-patch: a file and a folder inside", { { "readme.txt", "v2/readme2.txt" }, { "data", "v2/data2" } },
          patch, 0, "", "readme2.txt", "1.01" },
    };
    for (const Case& c : cases) {
        for (const auto& l : c.links)
            Link(l.first, l.second);
        Outcome r = Qz2(c.words);
        EXPECT_EQ(c.code, r.code) << c.label << "\n" << r.err;
        EXPECT_EQ(c.err, r.err.substr(0, r.err.find('\n') + 1)) << c.label;
        EXPECT_EQ(c.code == 0, fs::exists(work_ / "out.qz2")) << c.label;
        if (c.code == 0) {
            Outcome x = Qz2({ "extract", "out.qz2", "-C", "x", c.entry });
            EXPECT_EQ(0, x.code) << c.label << x.err;
            std::ifstream in(work_ / "x" / c.entry, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            EXPECT_EQ(c.contents, s.str()) << c.label;
        }
        for (const auto& l : c.links)
            fs::remove(work_ / l.second);
        fs::remove(work_ / "out.qz2");
        fs::remove_all(work_ / "x");
    }
}

// ---- A file that changes while it is read ------------------------------------------

// What the test seam does to the file after a read: how many times, and how.
struct Change {
    fs::path file;
    int times;
    bool keepSize;          // rewrite it with other bytes of the same size, else make it grow
};
Change Pending;

void ChangeAfterRead(const fs::path& file)
{
    if (Pending.times == 0 || file.filename() != Pending.file.filename())
        return;
    Pending.times--;
    uint64_t time = LastWriteTime(file);
    if (Pending.keepSize) {
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(100);
        f.write("TORN", 4);
    } else {
        std::ofstream(file, std::ios::binary | std::ios::app) << "and more lines that came later\n";
    }
    // A second later, whatever the file system's clock resolution.
    SetFileTimes(file, time + 10000000);
}

class Qz2Changing : public Qz2Hostile {
protected:
    void SetUp() override
    {
        Qz2Hostile::SetUp();
        const std::string text = Text();
        for (const char* folder : { "in", "v1", "v2" })
            fs::create_directories(work_ / folder);
        WriteText(work_ / "in/stage.dat", text);
        WriteText(work_ / "v1/stage.dat", "old");
        WriteText(work_ / "v2/stage.dat", text);
        WriteText(work_ / "SETUP.TXT", "CompanyName=Example Soft\nGameTitle=Game\nGameClass=GameWindow\nGameDir=Game\n");
        AfterSteadyRead = ChangeAfterRead;
    }
    void TearDown() override { AfterSteadyRead = 0; }
    static std::string Text()
    {
        std::string text;
        for (int i = 0; i < 20000; i++)
            text += "line " + std::to_string(i) + " of a file that a build is writing\n";
        return text;
    }
    std::string Path(const std::string& p) { return (work_ / p).string(); }
};

// Changed once under the read: read again, the archive holds the file as
// it is now, with its time. Changed again: refused, naming the file, and no
// archive is written.
TEST_F(Qz2Changing, ReadAgainOnceThenRefused)
{
    struct Case {
        const char* label;
        bool makePatch;
        std::string file;           // the one that changes
        int times;
        bool keepSize;
        bool packed;
        bool similarOld = false;
    } cases[] = {
        { "pack: rewritten in place once", false, "in/stage.dat", 1, true, true },
        { "pack: grown once", false, "in/stage.dat", 1, false, true },
        { "pack: rewritten in place twice", false, "in/stage.dat", 2, true, false },
        { "pack: grown whenever read", false, "in/stage.dat", 100, false, false },
        { "make-patch: grown once", true, "v2/stage.dat", 1, false, true },
        { "make-patch: rewritten whenever read", true, "v2/stage.dat", 100, true, false },
        { "make-patch, a delta: rewritten in place once", true, "v2/stage.dat", 1, true, true, true },
        { "make-patch, a delta: rewritten whenever read", true, "v2/stage.dat", 100, true, false, true },
    };
    for (const Case& c : cases) {
        // An old version that differs in its first and last bytes (and in
        // size, so that the comparison itself does not read the new file):
        // the patch carries a delta made from the new file, not the file.
        WriteText(work_ / "v1/stage.dat", c.similarOld ? "LINE" + Text().substr(4) + "!" : "old");
        Pending = Change{ work_ / c.file, c.times, c.keepSize };
        const std::string out = Path("out.qz2");
        std::string refusal;
        try {
            if (c.makePatch)
                MakePatchCommand({ "--old", Path("v1"), "--new", Path("v2"), "--setup", Path("SETUP.TXT"), "-o", out });
            else
                PackCommand({ "--no-check", "-o", out, Path("in") });
        } catch (const ToolError& e) {
            refusal = e.what();
        }
        if (!c.packed) {
            EXPECT_EQ(Path(c.file) + ": the file changed while it was read, and again when it was read once more: "
                                     "wait until whatever writes it is done, then try again",
                      refusal)
                << c.label;
            EXPECT_FALSE(fs::exists(out)) << c.label;
            continue;
        }
        ASSERT_EQ("", refusal) << c.label;
        EXPECT_EQ(0, Pending.times) << c.label;
        std::ifstream in(Path(c.file), std::ios::binary);
        std::stringstream now;
        now << in.rdbuf();
        if (c.makePatch) {
            // The file as the player's updater makes it from the old one
            // (by a delta, or from the whole entry where that is smaller).
            ASSERT_EQ(0, ExtractCommand({ out, "--old", Path("v1"), "-C", Path("x") })) << c.label;
            std::ifstream rebuilt(Path("x/stage.dat"), std::ios::binary);
            std::stringstream got;
            got << rebuilt.rdbuf();
            EXPECT_EQ(now.str(), got.str()) << c.label;
            EXPECT_EQ(LastWriteTime(Path(c.file)), LastWriteTime(Path("x/stage.dat"))) << c.label;
            fs::remove_all(Path("x"));
            fs::remove(out);
            continue;
        }
        ArchiveView archive = LoadArchive(out);
        std::string stored;
        size_t index = 0;
        while (index < archive.Entries.size() && strcmp(archive.Entries[index].Name, "stage.dat") != 0)
            index++;
        ASSERT_LT(index, archive.Entries.size()) << c.label;
        ReadEntryPieces(archive, index, [&](const unsigned char* bytes, size_t length) { stored.append((const char*)bytes, length); });
        EXPECT_EQ(now.str(), stored) << c.label;
        EXPECT_EQ(LastWriteTime(Path(c.file)), EntryTimestamp(&archive.Entries[index])) << c.label;
        fs::remove(out);
    }
}

// ---- Names ------------------------------------------------------------------------

// Entry names that this host or Windows cannot take: verify reports what
// extract then refuses, with the same words, and extract writes nothing.
TEST_F(Qz2Hostile, VerifyAndExtractAgreeOnNames)
{
    // 86 kanji: 172 bytes in code page 932, 258 in UTF-8 (this host's names
    // hold 255); 85 kanji: 255 bytes here, which it holds.
    std::string kanji86, kanji85;
    for (int i = 0; i < 86; i++)
        kanji86 += "\x8E\x9A";                          // 字
    kanji85 = kanji86.substr(2);
    struct Case {
        const char* label;
        std::string name;       // code page 932
        std::string problem;    // "" when both take it
    } cases[] = {
        { "258 bytes here", kanji86,
          "the entry \"" + std::string(86 * 3, '\0') + "\" cannot be extracted on this host: its name takes 258 bytes "
          "here, and the file system holds at most 255 (the archive may still be sound for the updater)" },
        { "255 bytes here", kanji85, "" },
        { "device name, blank and extension", "PRN .txt",
          "the entry \"PRN .txt\" cannot be a file name: it has the name of a Windows device" },
        { "device name, blanks and dots", "aux . .log",
          "the entry \"aux . .log\" cannot be a file name: it has the name of a Windows device" },
        { "console input", "CONIN$", "the entry \"CONIN$\" cannot be a file name: it has the name of a Windows device" },
        { "console output, any case and extension", "conout$.txt",
          "the entry \"conout$.txt\" cannot be a file name: it has the name of a Windows device" },
        { "a name that only begins like a device", "PRNT.txt", "" },
        { "escape and newline", "red\x1B[31m\nline.txt",
          "the entry \"red\\x1B[31m\\x0Aline.txt\" cannot be a file name: it has a control character" },
    };
    std::string kanji86Shown;
    for (int i = 0; i < 86; i++)
        kanji86Shown += "字";
    cases[0].problem.replace(cases[0].problem.find('\0'), 86 * 3, kanji86Shown);
    for (const Case& c : cases) {
        FixtureEntry e;
        e.Name = c.name;
        e.Contents = Bytes(3, 'x');
        WriteBytes(work_ / "a.qz2", BuildImage({ e }, ArchiveFlagCompressed));
        Outcome verify = Qz2({ "verify", "a.qz2" });
        Outcome extract = Qz2({ "extract", "a.qz2", "-C", "out" });
        if (c.problem.empty()) {
            EXPECT_EQ(0, verify.code) << c.label << verify.out;
            EXPECT_EQ(0, extract.code) << c.label << extract.err;
        } else {
            EXPECT_EQ(1, verify.code) << c.label;
            EXPECT_EQ(c.problem + "\na.qz2: 1 of 1 entries damaged or unusable\n", verify.out) << c.label;
            EXPECT_EQ(1, extract.code) << c.label;
            EXPECT_EQ("qz2 extract: " + c.problem + "\n", extract.err) << c.label;
            EXPECT_TRUE(!fs::exists(work_ / "out") || fs::is_empty(work_ / "out")) << c.label;
        }
        fs::remove_all(work_ / "out");
    }
}

// File names of the host with control characters (a newline that would
// split the message, ESC that would reach the terminal) are shown escaped,
// one message a line.
TEST_F(Qz2Hostile, MessagesEscapeControlCharactersOfFileNames)
{
    fs::create_directories(work_ / "in");
    fs::create_directories(work_ / "v1");
    fs::create_directories(work_ / "v2");
    WriteText(work_ / "SETUP.TXT", "CompanyName=Example Soft\nGameTitle=Game\nGameClass=GameWindow\nGameDir=Game\n");
    WriteText(work_ / "in/two\nlines.txt", "x");
    WriteText(work_ / "v2/\x1B]0;title\x07.dat", "x");
    fs::create_directories(work_ / "lk");
    ASSERT_EQ(0, symlink("../../key\r.pem", (work_ / "lk/link\x1B[2J").c_str()));
    struct Case {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        { { "pack", "-o", "a.qz2", "in" },
          "qz2 pack: in/two\\x0Alines.txt: the name \"two\\x0Alines.txt\" has a control character\n" },
        { { "make-patch", "--old", "v1", "--new", "v2", "--setup", "SETUP.TXT", "-o", "a.qz2" },
          "qz2 make-patch: cannot make this patch:\nv2/\\x1B]0;title\\x07.dat: the name \"\\x1B]0;title\\x07.dat\" "
          "has a control character: rename it\n" },
        { { "pack", "-o", "a.qz2", "lk" },
          "qz2 pack: lk/link\\x1B[2J: a symbolic link to ../../key\\x0D.pem, which does not exist (or cannot be "
          "reached)\n" },
    };
    for (const Case& c : cases) {
        Outcome r = Qz2(c.words);
        EXPECT_EQ(1, r.code) << c.words[0];
        EXPECT_EQ(c.err, r.err) << c.words[0];
    }
}

} // namespace
