// The qz2 program's archive commands as a publisher uses them: pack, list,
// extract and verify, on files, folders and "bound executables"; what they
// print, the files they write, and their refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/delta/apply_delta.h"
#include "archive/delta/delta_writer.h"
#include "archive/format/archive_writer.h"
#include "archive/format/digest_block.h"
#include "archive/format/layout.h"
#include "archive/format/sha256.h"
#include "host/pe_image.h"
#include "host/qz2_program.h"
#include "support/archive_images.h"

namespace fs = std::filesystem;

namespace {

// Runs the qz2 program and judges it by its exit code, its printed text and the files it leaves.
// The fixture lays out a new work folder with five inputs under "in"; a test packs these or writes
// a crafted image there, then runs list, verify or extract on it by relative path. Small helpers
// read and write files and times directly, so the results are not judged by the program's own
// code. Images crafted through the archive fixtures reach states that pack would not write, such
// as wrong sizes, names or digests.
std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening the stream truncates, so a test can write the same path again for each case. Binary mode
// keeps line ends and code page 932 bytes as given.
void WriteText(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Does for bytes what WriteText does for strings. The folder must exist already, since a stream
// creates the file but no folders.
void WriteData(const fs::path& p, const Bytes& data)
{
    std::ofstream out(p, std::ios::binary);
    out.write((const char*)data.data(), (std::streamsize)data.size());
}

// Sets a file's last-write time to a FILETIME count.
void SetTime(const fs::path& p, uint64_t filetime)
{
    // A FILETIME counts 100 ns steps from 1601, and 11644473600 seconds lie between that and 1970.
    // So 132224078450000000 gives 13222407845 - 11644473600 = 1577934245 seconds, which is
    // 2020-01-02T03:04:05Z. The remainder, times 100, is the nanoseconds. The array holds the
    // access time first and the write time second; both are set alike.
    struct timespec t[2];
    t[0].tv_sec = (time_t)(filetime / 10000000 - 11644473600LL);
    t[0].tv_nsec = (long)(filetime % 10000000) * 100;
    t[1] = t[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, p.c_str(), t, 0)) << p;
}

// The inverse of SetTime: seconds are moved back to 1601 and nanoseconds divided by 100, so a time
// set there is read back to the last 100 ns step where the file system keeps it.
uint64_t TimeOf(const fs::path& p)
{
    struct stat st;
    stat(p.c_str(), &st);
    return ((uint64_t)st.st_mtim.tv_sec + 11644473600ull) * 10000000 + (uint64_t)st.st_mtim.tv_nsec / 100;
}

// A line end at the close of the text adds no empty line, so the result's size is the number of
// lines printed; an empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

// Names in a folder, sorted.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    // With an error code, a folder that is missing gives an empty list instead of an exception. A
    // test that must tell a missing folder from an empty one asks fs::exists as well.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test the same five inputs in a folder named after the test. Nothing is removed
// afterwards, so the files of a failed run can still be looked at; the next run clears them in
// SetUp.
class Qz2Archive : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        work_ = fs::path(QZ2_WORK_DIR) / info->name();
        fs::remove_all(work_);
        fs::create_directories(work_ / "in");
        // The inputs: a script, text that compresses, noise that does not, an
        // empty file and a Japanese name; each with its own time.
        Add("UPDATE.INI", "[SETUP]\r\nGameTitle=Game\r\n[UPDATE]\r\nUpdateFile00=u,bgm.dat\r\n", 132224078450000000ull);
        // 400 lines that repeat after 16, so they compress well. Its time is one 100 ns step after
        // the script's, which an extraction that rounds times would lose.
        std::string text;
        for (int i = 0; i < 400; i++)
            text += "UpdateFile" + std::to_string(i % 16) + "=u,data\\file.dat\r\n";
        Add("text.txt", text, 132224078450000001ull);
        Bytes noise = NoiseBytes(3000, 7);
        Add("noise.bin", std::string(noise.begin(), noise.end()), 125963423999999999ull);
        Add("empty.dat", "", 116444736000000000ull);
        Add("ソフト表.txt", "\x83\x5C\x83\x74\x83\x67", 132224078459999999ull);
    }
    // The time is set after the contents, since writing would change it. Names are given in UTF-8,
    // so they go through u8path.
    void Add(const std::string& name, const std::string& contents, uint64_t time)
    {
        fs::path p = work_ / "in" / fs::u8path(name);
        WriteText(p, contents);
        SetTime(p, time);
    }
    // Runs the program with work_ as its folder, which is why the tests can name "a.qz2" or "in"
    // without a path. memoryLimit counts KiB: 1 << 20 allows 1 GiB and 1 << 18 allows 256 MiB.
    Outcome Qz2(const std::vector<std::string>& words, unsigned memoryLimit = 0)
    {
        return RunQz2(work_, words, memoryLimit);
    }
    // Every input file is in folder with its bytes and its time.
    void ExpectExtracted(const fs::path& folder, const std::vector<std::string>& names)
    {
        // The loop below sees just the names asked for; comparing the counts catches a further
        // file, such as a temporary one left behind.
        EXPECT_EQ(names.size(), Listing(folder).size());
        for (const std::string& name : names) {
            fs::path in = work_ / "in" / fs::u8path(name), out = folder / fs::u8path(name);
            EXPECT_EQ(ReadText(in), ReadText(out)) << name;
            EXPECT_EQ(TimeOf(in), TimeOf(out)) << name;
        }
    }
    fs::path work_;
};

// In the order of their bytes, capitals before small letters and the Japanese name last. pack on
// the folder "in" stores them in this order, and the tests that pick a line of the listing by
// index depend on it.
const std::vector<std::string> AllInputs = { "UPDATE.INI", "empty.dat", "noise.bin", "text.txt", "ソフト表.txt" };

Bytes FileBytes(const fs::path& p)
{
    std::string text = ReadText(p);
    return Bytes(text.begin(), text.end());
}

// Where each entry's stored bytes begin, read as the updater reads them.
std::vector<uint64_t> StoredOffsets(const Bytes& image, std::vector<ArchiveEntry>* records)
{
    // The records hold no offsets, so they are rebuilt as a reader has to: the first entry begins
    // behind the header and each next one at the following multiple of 16. After 11 bytes at
    // offset 16, for instance, the next entry begins at 32. If the directory does not decode, the
    // result is empty.
    const ArchiveHeader* h = reinterpret_cast<const ArchiveHeader*>(image.data());
    uint32_t count = HeaderEntryCount(h), offset = HeaderDirectoryOffset(h);
    Bytes stored(image.begin() + offset, image.end());
    records->resize(count);
    std::vector<uint64_t> offsets;
    if (!DecodeDirectory(HeaderFlags(h), count, stored.data(), (uint32_t)stored.size(), records->data()))
        return offsets;
    uint64_t at = ArchiveHeaderSize;
    for (const ArchiveEntry& e : *records) {
        offsets.push_back(at);
        at = NextDataOffset(at, EntryStoredSize(&e));
    }
    return offsets;
}

TEST_F(Qz2Archive, PackListVerifyExtractWithEveryOption)
{
    // The two forms are what list prints for text.txt and noise.bin: C for compressed, S for
    // scrambled, a dash where it is not. Noise would not shrink, so it shows no C even where
    // compression is on. The options combine freely, as the last case shows with all four of them.
    struct Case {
        std::vector<std::string> options;
        const char* directory;
        const char* textForm;
        const char* noiseForm;
    } cases[] = {
        { {}, "directory compressed, not scrambled", "C-", "--" },
        { { "--store" }, "directory compressed, not scrambled", "--", "--" },
        { { "--scramble" }, "directory compressed, not scrambled", "CS", "-S" },
        { { "--plain-directory" }, "directory plain, not scrambled", "C-", "--" },
        { { "--scramble-directory" }, "directory compressed, scrambled", "C-", "--" },
        { { "--store", "--scramble", "--plain-directory", "--scramble-directory" }, "directory plain, scrambled", "-S",
          "-S" },
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has an archive and an output folder of its own, so nothing extracted earlier
        // can stand in for a file that is missing now. n has been raised by the time the folder is
        // named: a0.qz2 goes to out1.
        std::string archive = "a" + std::to_string(n++) + ".qz2";
        std::vector<std::string> words = { "pack" };
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), { "-o", archive, "in" });
        Outcome pack = Qz2(words);
        ASSERT_EQ(0, pack.code) << pack.err;
        EXPECT_EQ("", pack.err);

        Outcome list = Qz2({ "list", archive });
        ASSERT_EQ(0, list.code) << list.err;
        std::vector<std::string> lines = Lines(list.out);
        // A line for the archive, one for the column titles and five entries. That puts noise.bin,
        // the third entry, at index 4 and text.txt at index 5.
        ASSERT_EQ(7u, lines.size()) << list.out;
        EXPECT_EQ(archive + ": " + c.directory + "; 5 entries", lines[0]);
        // The blanks around the form make it match as a column of its own, not as dashes or
        // letters inside a name or a date.
        EXPECT_NE(std::string::npos, lines[5].find(std::string(" ") + c.textForm + " ")) << lines[5];
        EXPECT_NE(std::string::npos, lines[4].find(std::string(" ") + c.noiseForm + " ")) << lines[4];

        Outcome verify = Qz2({ "verify", archive });
        EXPECT_EQ(0, verify.code) << verify.out;
        EXPECT_EQ(archive + ": ok, 5 entries, digests match\n", verify.out);

        fs::path out = work_ / ("out" + std::to_string(n));
        Outcome extract = Qz2({ "extract", archive, "-C", out.string() });
        ASSERT_EQ(0, extract.code) << extract.err;
        ExpectExtracted(out, AllInputs);
    }
}

// What list shows, line by line: names in UTF-8, sizes, ratio, form, time.
TEST_F(Qz2Archive, ListShowsEveryEntry)
{
    // The files are named one by one here, and the listing must follow this order rather than a
    // sorted one.
    ASSERT_EQ(0, Qz2({ "pack", "-o", "a.qz2", "in/UPDATE.INI", "in/noise.bin", "in/empty.dat", "in/ソフト表.txt" }).code);
    Outcome list = Qz2({ "list", "a.qz2" });
    ASSERT_EQ(0, list.code);
    // The columns are compared blank by blank. A fraction of a second is printed when there is
    // one, so the script's time ends at 05Z and the Japanese file's at 05.9999999Z. An empty file
    // has no ratio, hence the dash. The script's 59 bytes are stored as they are, although pack
    // was not told to store.
    std::vector<std::string> expected = {
        "a.qz2: directory compressed, not scrambled; 4 entries",
        "    expanded       stored   ratio form  last written (UTC)            name",
        "          59           59  100.0% --    2020-01-02T03:04:05Z          UPDATE.INI",
        "        3000         3000  100.0% --    2000-02-29T23:59:59.9999999Z  noise.bin",
        "           0            0       - --    1970-01-01T00:00:00Z          empty.dat",
        "           6            6  100.0% --    2020-01-02T03:04:05.9999999Z  ソフト表.txt",
    };
    EXPECT_EQ(expected, Lines(list.out));
}

TEST_F(Qz2Archive, ExtractNamedEntriesAsTheUpdaterFindsThem)
{
    ASSERT_EQ(0, Qz2({ "pack", "-o", "a.qz2", "in" }).code);
    // Both names are typed in another case than they were stored in, one of them with Japanese
    // characters in front of the extension.
    Outcome r = Qz2({ "extract", "a.qz2", "-C", "one", "update.ini", "ソフト表.TXT" });
    ASSERT_EQ(0, r.code) << r.err;
    // What is printed, and what the files are called, is the name in the archive, not the one
    // typed.
    EXPECT_EQ("UPDATE.INI\nソフト表.txt\n", r.out);
    ExpectExtracted(work_ / "one", { "UPDATE.INI", "ソフト表.txt" });

    // An unknown name: nothing is written at all.
    r = Qz2({ "extract", "a.qz2", "-C", "two", "UPDATE.INI", "missing.dat" });
    // UPDATE.INI does exist, so this shows that all names are looked up before the first file is
    // written, or even the output folder created.
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("qz2 extract: a.qz2: no entry \"missing.dat\"\n", r.err);
    EXPECT_FALSE(fs::exists(work_ / "two"));
}

// Files that the updater could not tell apart or not name: refused with the
// names, and no archive written (an old one stays as it was).
TEST_F(Qz2Archive, PackRefusals)
{
    // An exit code of 1 is a refusal of the input and 2 a command line that cannot be run. An
    // empty message means that some text must be printed, whatever it says.
    struct Case {
        const char* label;
        std::vector<std::string> files;     // created in "bad/"
        std::vector<std::string> words;     // after "pack -o a.qz2"
        int code;
        std::string message;
    } cases[] = {
        { "names equal without regard to case", { "Readme.txt", "README.TXT" }, { "bad" }, 1,
          "qz2 pack: the names \"README.TXT\" (bad/README.TXT) and \"Readme.txt\" (bad/Readme.txt) are the same "
          "without regard to case; the updater would only ever find the first\n" },
        { "full-width names equal without regard to case", { "ｍａｐ.dat" }, { "bad/ｍａｐ.dat", "in", "bad/ｍａｐ.dat" }, 1,
          "qz2 pack: the names \"ｍａｐ.dat\" (bad/ｍａｐ.dat) and \"ｍａｐ.dat\" (bad/ｍａｐ.dat) are the same "
          "without regard to case; the updater would only ever find the first\n" },
        { "not in code page 932", { "caf\xC3\xA9.txt" }, { "bad" }, 1,
          "qz2 pack: bad/caf\xC3\xA9.txt: the name \"caf\xC3\xA9.txt\" has characters that code page 932 "
          "(Shift-JIS) cannot represent\n" },
        { "not a Windows file name", { "a:b.txt", "nul.txt" }, { "bad" }, 1,
          "qz2 pack: bad/a:b.txt: the name \"a:b.txt\" has the character : that Windows file names cannot hold\n"
          "bad/nul.txt: the name \"nul.txt\" has the name of a Windows device\n" },
        { "missing input", {}, { "in", "nothere" }, 1, "qz2 pack: nothere: no such file or folder\n" },
        { "no output named", {}, { "in" }, 2, "" },
    };
    for (const Case& c : cases) {
        // Files of the case before would be packed along with the new ones, so the folder starts
        // empty each time.
        fs::remove_all(work_ / "bad");
        fs::create_directories(work_ / "bad");
        for (const std::string& f : c.files)
            WriteText(work_ / "bad" / fs::u8path(f), "x");
        // A recognisable old target: it must come through each refusal unchanged, which fails if
        // pack opens its output before it has checked the names.
        WriteText(work_ / "a.qz2", "old archive");
        std::vector<std::string> words = { "pack" };
        // The case for exit code 2 is the one without -o, so its words go in as they are.
        if (c.code != 2)
            words.insert(words.end(), { "-o", "a.qz2" });
        words.insert(words.end(), c.words.begin(), c.words.end());
        Outcome r = Qz2(words);
        EXPECT_EQ(c.code, r.code) << c.label;
        if (!c.message.empty()) {
            EXPECT_EQ(c.message, r.err) << c.label;
        } else {
            EXPECT_NE("", r.err) << c.label;
        }
        EXPECT_EQ("old archive", ReadText(work_ / "a.qz2")) << c.label;
        std::vector<std::string> left = Listing(work_);
        // The whole work folder is compared, not just the archive, so that a temporary file under
        // any name would show.
        EXPECT_EQ((std::vector<std::string>{ "a.qz2", "bad", "in" }), left) << c.label << ": no temporary file";
    }
}

// The script and the agreement texts that it names may be written in UTF-8:
// converted when they start with a byte-order mark, or all of them with
// --utf8-texts; other files are packed as they are, a mark included.
TEST_F(Qz2Archive, PackStoresUtf8TextsInCodePage932)
{
    const std::string bom = "\xEF\xBB\xBF";
    // "ゲーム〜" and "第1条" in UTF-8 and in code page 932 (the wave dash
    // stored as code page 932 writes it, 81 60).
    const std::string game = "ゲーム〜", gameSjis = "\x83\x51\x81\x5B\x83\x80\x81\x60";
    // The literals are split around the 1 because a hexadecimal escape takes every hex digit that
    // follows: joined up, \xE6 and 1 would be read as one escape.
    const std::string article = "第1条", articleSjis = "\x91\xE6" "1" "\x8F\xF0";
    // The key is indented and in small letters, and its value is quoted and differs in case from
    // the file license.txt. pack has to find the agreement text in spite of all that.
    const std::string script = "[SETUP]\r\nGameTitle=" + game + "\r\n  agreementtext = \"License.TXT\"\r\n"
                               "AgreementTitle=title.txt\r\n";
    const std::string scriptSjis = "[SETUP]\r\nGameTitle=" + gameSjis + "\r\n  agreementtext = \"License.TXT\"\r\n"
                                   "AgreementTitle=title.txt\r\n";
    // The first four strings are the files packed, the next three what extract must give back, and
    // converted lists the files that pack reports. other.txt is not named by the script, so it has
    // no expected output of its own: it must come back as it was, mark included.
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::string script, license, title, other;
        std::string scriptOut, licenseOut, titleOut;
        std::vector<std::string> converted;
    } cases[] = {
        { "marked texts", {}, bom + script, bom + article, article, bom + game,
          scriptSjis, articleSjis, article, { "UPDATE.INI", "license.txt" } },
        { "all texts asked for", { "--utf8-texts" }, script, article, bom + article, bom + game,
          scriptSjis, articleSjis, articleSjis, { "UPDATE.INI", "license.txt", "title.txt" } },
        { "a script in code page 932", {}, scriptSjis, bom + article, articleSjis, game,
          scriptSjis, articleSjis, articleSjis, { "license.txt" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The last case has a script without a mark that is already in code page 932. It is stored
        // unchanged, yet still read for the names of the agreement texts, since license.txt is
        // converted.
        fs::remove_all(work_ / "texts");
        fs::create_directories(work_ / "texts");
        WriteText(work_ / "texts" / "UPDATE.INI", c.script);
        WriteText(work_ / "texts" / "license.txt", c.license);
        WriteText(work_ / "texts" / "title.txt", c.title);
        WriteText(work_ / "texts" / "other.txt", c.other);
        std::vector<std::string> words = { "pack" };
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), { "-o", "t.qz2", "texts" });
        Outcome pack = Qz2(words);
        ASSERT_EQ(0, pack.code) << pack.err;
        std::string notes;
        for (const std::string& name : c.converted)
            notes += "texts/" + name + ": UTF-8 text, stored in code page 932\n";
        const std::string summary = "t.qz2: 4 entries, ";
        // Just the start of the output is compared: one note for each converted file, in the order
        // of the entries, then the summary up to the sizes, which depend on compression.
        EXPECT_EQ(notes + summary, pack.out.substr(0, notes.size() + summary.size()));
        fs::remove_all(work_ / "out");
        ASSERT_EQ(0, Qz2({ "extract", "t.qz2", "-C", "out" }).code);
        // The expected texts have no byte-order mark: conversion drops it, as the marked title.txt
        // in the second case shows too.
        EXPECT_EQ(c.scriptOut, ReadText(work_ / "out" / "UPDATE.INI"));
        EXPECT_EQ(c.licenseOut, ReadText(work_ / "out" / "license.txt"));
        EXPECT_EQ(c.titleOut, ReadText(work_ / "out" / "title.txt"));
        EXPECT_EQ(c.other, ReadText(work_ / "out" / "other.txt"));
    }
}

// Characters that code page 932 cannot hold, and bytes that are not UTF-8:
// each line named, and no archive written.
TEST_F(Qz2Archive, PackRefusesTextsThatCodePage932CannotHold)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::string script, license;
        std::string message;
    } cases[] = {
        { "a script with a euro sign", {}, bom + "[SETUP]\r\nGameTitle=5 €\r\n", "x",
          "qz2 pack: bad/UPDATE.INI: line 2: the character \"€\" (U+20AC), which code page 932 (Shift-JIS) cannot "
          "hold\n" },
        { "an agreement text, two lines", {}, "[SETUP]\r\nAgreementText=license.txt\r\n",
          bom + "ok\r\n¥100\r\nok\r\nü\r\n",
          "qz2 pack: bad/license.txt: line 2: the character \"¥\" (U+00A5), which code page 932 (Shift-JIS) cannot "
          "hold\nbad/license.txt: line 4: the character \"ü\" (U+00FC), which code page 932 (Shift-JIS) cannot hold\n" },
        { "code page 932 taken for UTF-8", { "--utf8-texts" }, "[SETUP]\r\nGameTitle=\x83\x51\r\n", "x",
          "qz2 pack: bad/UPDATE.INI: line 2: bytes that are not UTF-8\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(work_ / "bad");
        fs::create_directories(work_ / "bad");
        WriteText(work_ / "bad" / "UPDATE.INI", c.script);
        WriteText(work_ / "bad" / "license.txt", c.license);
        WriteText(work_ / "a.qz2", "old archive");
        std::vector<std::string> words = { "pack" };
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), { "-o", "a.qz2", "bad" });
        Outcome r = Qz2(words);
        EXPECT_EQ(1, r.code);
        EXPECT_EQ(c.message, r.err);
        // The message goes to the error output alone; the notes and the summary of a successful
        // run must not appear.
        EXPECT_EQ("", r.out);
        EXPECT_EQ("old archive", ReadText(work_ / "a.qz2"));
    }
}

// Crafted archives: verify names what is wrong and fails; extract writes
// nothing, not even the sound entries.
TEST_F(Qz2Archive, DamagedArchives)
{
    // Builds new parts for each case, since craft changes them. The entries are stored at offsets
    // 16, 32 and 96: 11 bytes from 16 end at 27, so the second begins at 32, and the third at the
    // next multiple of 16 behind the stream.
    auto parts = [] {
        std::vector<FixtureEntry> e(3);
        e[0].Name = "first.txt";
        e[0].Contents = TextBytes("sound entry");
        e[1].Name = "packed.dat";
        e[1].Contents = Bytes(5000, 'p');
        e[1].Compress = true;
        e[2].Name = "last.dat";
        e[2].Contents = NoiseBytes(100, 3);
        return BuildParts(e);
    };
    // craft either changes the records and assembles the image again, which keeps the directory
    // itself readable, or edits bytes of the finished image. The first way reaches the checks on
    // single entries, the second those on the header and the directory.
    struct Case {
        const char* label;
        void (*craft)(ArchiveParts& parts, Bytes& image);
        std::string verifyOut;
    } cases[] = {
        { "data past the end",
          [](ArchiveParts& p, Bytes& image) {
              // Both sizes are changed together. A plain entry whose sizes differ is another kind
              // of damage with its own message, which would hide the one wanted here.
              WriteLE32(p.Records[2].StoredSize, 100000);
              WriteLE32(p.Records[2].ExpandedSize, 100000);
              image = AssembleImage(p, ArchiveFlagCompressed);
          },
          "entry \"last.dat\": its 100000 stored bytes at offset 96 run past the end of the archive (" },
        { "stream one byte short of its size",
          [](ArchiveParts& p, Bytes& image) {
              // The stream itself is whole and gives 5000 bytes; the record asks for one more. The
              // size has to match exactly, not just be large enough.
              WriteLE32(p.Records[1].ExpandedSize, 5001);
              image = AssembleImage(p, ArchiveFlagCompressed);
          },
          "entry \"packed.dat\": its stream does not expand to exactly 5001 bytes\n" },
        { "plain entry with two sizes",
          [](ArchiveParts& p, Bytes& image) {
              WriteLE32(p.Records[0].ExpandedSize, 12);
              image = AssembleImage(p, 0);
          },
          "entry \"first.txt\": it is not compressed, yet its expanded size 12 differs from its stored size 11\n" },
        { "cut short",
          [](ArchiveParts&, Bytes& image) { image.resize(image.size() - 1); },
          "a.qz2: damaged directory: it does not decode to 3 entries with proper names\n" },
        { "no magic", [](ArchiveParts&, Bytes& image) { image[2] = '3'; },
          "a.qz2: not an archive (it does not begin with \"QZ2\" and a NUL)\n" },
        { "entry count beyond 32 bits",
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[EntryCountField], 0x10000000); },
          "a.qz2: damaged header: it claims 268435456 entries, more than the 65536 that an archive may hold; the "
          "directory is not read\n" },
        { "directory behind the end",
          [](ArchiveParts&, Bytes& image) { WriteLE32(&image[DirectoryOffsetField], 0x7FFFFFFF); },
          "a.qz2: damaged header: the directory would begin behind the end of the file\n" },
        { "name without NUL",
          [](ArchiveParts& p, Bytes& image) {
              memset(p.Records[1].Name, 'n', ArchiveNameSize);
              image = AssembleImage(p, ArchiveFlagCompressed | ArchiveFlagScrambled);
          },
          "a.qz2: damaged directory: it does not decode to 3 entries with proper names\n" },
    };
    for (const Case& c : cases) {
        ArchiveParts p = parts();
        Bytes image = AssembleImage(p, ArchiveFlagCompressed);
        c.craft(p, image);
        WriteData(work_ / "a.qz2", image);
        Outcome verify = Qz2({ "verify", "a.qz2" });
        EXPECT_EQ(1, verify.code) << c.label;
        // Position 0 asks that the output begins with the message. What follows it, such as the
        // archive's length or the summary, is left open.
        EXPECT_EQ(0u, verify.out.find(c.verifyOut)) << c.label << ": " << verify.out;
        Outcome extract = Qz2({ "extract", "a.qz2", "-C", "out" });
        EXPECT_EQ(1, extract.code) << c.label;
        EXPECT_NE("", extract.err) << c.label;
        EXPECT_FALSE(fs::exists(work_ / "out")) << c.label;
        Outcome list = Qz2({ "list", "a.qz2" });
        // How far list gets depends on the damage: where it can print something it must succeed,
        // and where it prints nothing it must fail.
        EXPECT_EQ(list.out.empty() ? 1 : 0, list.code) << c.label;
    }
}

// Delta entries that the updater could not apply: verify names each and
// what is wrong, list marks them, extract --old writes nothing.
TEST_F(Qz2Archive, DamagedDeltaEntries)
{
    // The two files differ in one bit, so the delta is small and valid. The damaged cases below
    // are made from it.
    const Bytes old = NoiseBytes(5000, 4);
    Bytes now = old;
    now[100] ^= 1;
    DeltaInput in = {};
    in.Old = old.data();
    in.OldSize = old.size();
    in.New = now.data();
    in.NewSize = now.size();
    Bytes delta;
    ASSERT_TRUE(MakeDelta(in, UINT64_MAX, CompressDefault, &delta));
    Bytes flagged = delta;
    DeltaHeader header;
    ASSERT_EQ(1, ReadDeltaHeader(flagged.data(), flagged.size(), &header));
    // header.Length is the distance from the start of the delta to its first block. The header
    // stays as it was and still reads well, so the damage shows when the blocks are walked.
    flagged[header.Length] |= 32;   // the first block's flags
    // The name of a delta entry is a number between question marks and then the name of the file
    // it applies to. The first case stores a good delta compressed and the last gives it an
    // unusable name, so there the entry is wrong and not the delta.
    struct Case {
        const char* label;
        FixtureEntry entry;
        std::string says;
    } cases[] = {
        { "stored compressed", { "?0?game.pak", delta, true }, "a delta stored compressed or scrambled" },
        { "not a delta", { "?0?game.pak", NoiseBytes(300, 1) }, "not a delta" },
        { "a block with an unknown flag", { "?0?game.pak", flagged }, "a damaged delta: a block lies outside" },
        { "a delta's name holding a wildcard", { "?0?game*.pak", delta }, "game*.pak" },
    };
    WriteData(work_ / "old" / "game.pak", old);
    for (const Case& c : cases) {
        WriteData(work_ / "a.qz2", AssembleImage(BuildParts({ c.entry }), ArchiveFlagCompressed));
        Outcome verify = Qz2({ "verify", "a.qz2" });
        EXPECT_EQ(1, verify.code) << c.label;
        EXPECT_NE(std::string::npos, verify.out.find(c.says)) << c.label << ": " << verify.out;
        Outcome list = Qz2({ "list", "a.qz2" });
        // list does not look into the deltas, so it succeeds here, while verify fails on the same
        // archive.
        EXPECT_EQ(0, list.code) << c.label;
        // The text stops after "game" so that it matches game.pak as well as the name with the
        // wildcard.
        EXPECT_NE(std::string::npos, list.out.find("(delta of game")) << c.label << ": " << list.out;
        Outcome extract = Qz2({ "extract", "a.qz2", "--old", "old", "-C", "out" });
        EXPECT_EQ(1, extract.code) << c.label << ": " << extract.err;
        EXPECT_FALSE(fs::exists(work_ / "out")) << c.label;
    }
}

// A delta from old to now, as make-patch writes it (both digests true),
// or with the new file's digest of another file.
Bytes DeltaEntryBytes(const Bytes& old, const Bytes& now, bool wrongNewDigest = false)
{
    // Both digests are taken from the real files. Changing one bit of the new one gives a delta
    // that still reads and applies, but whose result cannot match; this is how a test reaches the
    // check made after applying.
    DeltaInput in = {};
    in.Old = old.data();
    in.OldSize = old.size();
    in.New = now.data();
    in.NewSize = now.size();
    EXPECT_EQ(1, Sha256Of(old.data(), old.size(), in.OldDigest));
    EXPECT_EQ(1, Sha256Of(now.data(), now.size(), in.NewDigest));
    if (wrongNewDigest)
        in.NewDigest[0] ^= 1;
    Bytes delta;
    EXPECT_TRUE(MakeDelta(in, UINT64_MAX, CompressDefault, &delta));
    return delta;
}

// The entry's name holds no folder. The script says that game.pak lives in data, and so the old
// file is looked for at data/game.pak below the old folder.
const char* const GamePakScript = "[SETUP]\r\nGameTitle=Game\r\n[UPDATE]\r\nUpdateFile00=u,a.txt\r\n"
                                  "UpdateFile01=u,data\\game.pak\r\n";

// A delta that is well formed but makes another file than its new one,
// behind a sound entry: extract --old writes nothing at all (the output
// folder as it was, no temporary file left), and verify --old names it.
TEST_F(Qz2Archive, ADeltaThatMakesTheWrongFileWritesNothing)
{
    const Bytes old = NoiseBytes(5000, 4);
    Bytes now = old;
    now[100] ^= 1;
    // Two sound entries stand in front of the bad delta. A program that wrote each file as it came
    // to it would have put both of them in place before the failure.
    WriteData(work_ / "a.qz2", BuildImage({ { "UPDATE.INI", TextBytes(GamePakScript) },
                                            { "a.txt", TextBytes("sound") },
                                            { "?0?game.pak", DeltaEntryBytes(old, now, true) } },
                                          ArchiveFlagCompressed));
    fs::create_directories(work_ / "old" / "data");
    WriteData(work_ / "old" / "data" / "game.pak", old);
    fs::create_directories(work_ / "kept");
    WriteText(work_ / "kept" / "a.txt", "before");
    // Two starting points: a folder that does not exist and must not be created, and one with an
    // a.txt that the archive would replace.
    for (const char* folder : { "out", "kept" }) {
        Outcome extract = Qz2({ "extract", "a.qz2", "--old", "old", "-C", folder });
        EXPECT_EQ(1, extract.code) << folder;
        EXPECT_NE(std::string::npos, extract.err.find("?0?game.pak\": what the delta made from")) << extract.err;
    }
    EXPECT_FALSE(fs::exists(work_ / "out"));
    // Neither the script nor a temporary file has been added, and the old a.txt keeps its text.
    EXPECT_EQ(std::vector<std::string>{ "a.txt" }, Listing(work_ / "kept"));
    EXPECT_EQ("before", ReadText(work_ / "kept" / "a.txt"));

    Outcome verify = Qz2({ "verify", "--old", "old", "a.qz2" });
    EXPECT_EQ(1, verify.code);
    EXPECT_NE(std::string::npos, verify.out.find("entry \"?0?game.pak\": what the delta made from")) << verify.out;
    EXPECT_NE(std::string::npos, verify.out.find("a.qz2: 1 of 3 entries damaged or unusable")) << verify.out;
}

// verify says that what deltas make is not checked without --old, and with
// it applies each file's delta to the old file that extract --old takes.
TEST_F(Qz2Archive, VerifyWithTheOldFolderChecksWhatDeltasMake)
{
    // v3 is the new version. v1 and v2 are older ones that each have a delta to it, and other is a
    // version that no delta starts from.
    const Bytes v1 = NoiseBytes(5000, 4);
    Bytes v2 = v1, v3 = v1;
    v2[100] ^= 1;
    v3[4000] ^= 1;
    const Bytes other = NoiseBytes(5000, 9);
    const FixtureEntry script = { "UPDATE.INI", TextBytes(GamePakScript) };
    const FixtureEntry sound = { "?0?game.pak", DeltaEntryBytes(v1, v3) };
    const Bytes deltas = BuildImage({ script, sound, { "?1?game.pak", DeltaEntryBytes(v2, v3) } }, ArchiveFlagCompressed);
    // One delta whose digest of the new file is false, so that applying it succeeds and the check
    // of the result fails.
    const Bytes wrong = BuildImage({ script, { "?0?game.pak", DeltaEntryBytes(v1, v3, true) } }, ArchiveFlagCompressed);
    // A delta from v1 beside the complete file. An old file of any other version is then no error,
    // since the whole entry can be written instead.
    const Bytes withWhole = BuildImage({ script, sound, { "game.pak", v3 } }, ArchiveFlagCompressed);
    // With several deltas for one file, a single one has to match the old file, and the file
    // counts once: three entries, one file made. An old file that is already the new version
    // counts as right too. Without a match the message names all the deltas of that file together.
    struct Case {
        const char* label;
        const Bytes& archive;
        const Bytes* oldFile;       // data/game.pak in the old folder, or none
        int code;
        std::string says;           // a line of verify's output
    } cases[] = {
        { "the first old version", deltas, &v1, 0, "a.qz2: ok, 3 entries (no digests to check), 1 file made right from old" },
        { "the second old version", deltas, &v2, 0, "a.qz2: ok, 3 entries (no digests to check), 1 file made right from old" },
        { "the new version already", deltas, &v3, 0, "a.qz2: ok, 3 entries (no digests to check), 1 file made right from old" },
        { "a delta that makes the wrong file", wrong, &v1, 1,
          "a.qz2: entry \"?0?game.pak\": what the delta made from old/data/game.pak is not the new file (its SHA-256 "
          "differs)" },
        { "no old file", deltas, nullptr, 1,
          "a.qz2: entries \"?0?game.pak\", \"?1?game.pak\": no old file old/data/game.pak to apply to" },
        { "an old file of another version", deltas, &other, 1,
          "a.qz2: entries \"?0?game.pak\", \"?1?game.pak\": old/data/game.pak is none of the versions that they were "
          "made from" },
        { "another version beside the whole file", withWhole, &v2, 0,
          "note: a.qz2: entry \"?0?game.pak\": old/data/game.pak is none of the versions that it was made from; extract "
          "writes the whole entry in its place" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteData(work_ / "a.qz2", c.archive);
        fs::remove_all(work_ / "old");
        fs::create_directories(work_ / "old" / "data");
        // Without an old file the folder data stays there but empty, so what is missing is the
        // file and not its folder.
        if (c.oldFile)
            WriteData(work_ / "old" / "data" / "game.pak", *c.oldFile);
        Outcome verify = Qz2({ "verify", "--old", "old", "a.qz2" });
        EXPECT_EQ(c.code, verify.code) << verify.out << verify.err;
        const std::vector<std::string> lines = Lines(verify.out);
        // The expected text has to be a complete line of the output, wherever it stands; a longer
        // line that contains it does not count.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), c.says)) << verify.out;
        EXPECT_EQ(std::vector<std::string>{ "data" }, Listing(work_ / "old"));   // nothing written there
    }
    WriteData(work_ / "a.qz2", deltas);
    // Without --old the deltas are still checked for their form, and the note tells that their
    // results are not. The note does not change the exit code.
    Outcome plain = Qz2({ "verify", "a.qz2" });
    EXPECT_EQ(0, plain.code);
    EXPECT_EQ("note: what the 2 delta entries make is not checked: that needs the old files (verify --old "
              "OLD_GAME_DIR)\na.qz2: ok, 3 entries (no digests to check)\n",
              plain.out);
}

// A tmpfs of 8 MiB beside the tests' work folders, unmounted when the
// object goes; Mounted() false where mounting is not allowed (not root).
class SmallDrive {
public:
    SmallDrive() : path_(fs::path(QZ2_WORK_DIR) / "small_drive")
    {
        // An earlier run that was broken off may have left the drive mounted, and its folder could
        // not be removed while it is. mounted_ is still false here, so finding nothing to unmount
        // is not a failure.
        Unmount();
        fs::remove_all(path_);
        fs::create_directories(path_);
        // The path is quoted for the shell, and the error text is dropped because a refused mount
        // is expected without root. The exit code alone decides what Mounted() says.
        mounted_ = system(("mount -t tmpfs -o size=8m tmpfs '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDrive() { Unmount(); }
    bool Mounted() const { return mounted_; }
    const fs::path& Path() const { return path_; }

private:
    void Unmount()
    {
        std::string quoted = "'" + path_.string() + "'";
        // The command fails when nothing is mounted there as well as when umount fails. It is
        // reported just where this object did the mounting, since then there was something to
        // unmount.
        if (system(("mountpoint -q " + quoted + " && umount " + quoted).c_str()) != 0 && mounted_)
            ADD_FAILURE() << "cannot unmount " << path_;
        mounted_ = false;
    }
    fs::path path_;
    bool mounted_ = false;
};

// extract refuses, before writing, files that the output folder's drive
// cannot hold together, however few bytes of the archive claim them: a
// delta of a few hundred bytes claims 16 MiB (1 MiB of the old file copied
// again and again).
TEST_F(Qz2Archive, ExtractRefusesFilesTheDriveCannotHold)
{
    // Declared first, so it is unmounted last, after everything else in the test has gone, and
    // also when the test is skipped or stops early.
    SmallDrive drive;
    if (!drive.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const Bytes old = NoiseBytes(1 << 20, 5);
    auto repeated = [&old](int times) {
        Bytes r;
        for (int i = 0; i < times; i++)
            r.insert(r.end(), old.begin(), old.end());
        return r;
    };
    const FixtureEntry script = { "UPDATE.INI", TextBytes(GamePakScript) };
    // Sixteen copies make 16 MiB, twice the drive. Five copies make 5 MiB, which fits on the 8 MiB
    // drive alone, but not beside the 5 MiB of zeros.
    const FixtureEntry big = { "?0?game.pak", DeltaEntryBytes(old, repeated(16)) };
    const FixtureEntry five = { "?0?game.pak", DeltaEntryBytes(old, repeated(5)) };
    // Noise does not repeat within itself, so a delta this small must copy the old file. It proves
    // that the size of an entry says little about the size of the file it makes.
    ASSERT_LT(big.Contents.size(), 1000u);
    const FixtureEntry zeros = { "zeros.dat", Bytes(5 << 20, 0), true };
    fs::create_directories(work_ / "old" / "data");
    WriteData(work_ / "old" / "data" / "game.pak", old);
    // In the second case the message counts the bytes already promised to earlier files: 5242880
    // for the zeros plus the length of the script. The third case is there to show that the
    // refusals come from the size and not from the drive.
    struct Case {
        const char* label;
        std::vector<FixtureEntry> entries;
        std::string says;           // in the message, or "" for a run that writes
    } cases[] = {
        { "a file larger than the drive", { script, big }, "game.pak: the new file of 16777216 bytes does not fit on the drive of" },
        { "files that fit alone, not together", { script, zeros, five },
          " bytes free, " + std::to_string((5u << 20) + script.Contents.size()) +
              " of them for the files before it); nothing written" },   // the script's and the zeros
        { "a file that fits", { script, five }, "" },
    };
    const fs::path out = drive.Path() / "out";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The files of the case before would take up room on the drive and change the free space
        // that extract finds.
        fs::remove_all(out);
        WriteData(work_ / "a.qz2", BuildImage(c.entries, ArchiveFlagCompressed));
        Outcome extract = Qz2({ "extract", "a.qz2", "--old", "old", "-C", out.string() });
        if (c.says.empty()) {
            EXPECT_EQ(0, extract.code) << extract.err;
            EXPECT_EQ(5u << 20, fs::file_size(out / "game.pak"));
            continue;
        }
        EXPECT_EQ(1, extract.code);
        EXPECT_NE(std::string::npos, extract.err.find(c.says)) << extract.err;
        // Not even the output folder may have been created, so the size check has to come before
        // it.
        EXPECT_EQ(std::vector<std::string>{}, Listing(drive.Path()));
    }
}

// An entry hidden by an earlier one of the same name: verify notes it, list
// marks it, extract writes the one that the updater would find.
TEST_F(Qz2Archive, EntriesHiddenByAnEarlierName)
{
    // Two names that differ just in case, which pack would refuse; the image is therefore put
    // together by hand.
    std::vector<FixtureEntry> e(2);
    e[0].Name = "readme.txt";
    e[0].Contents = TextBytes("first");
    e[1].Name = "README.TXT";
    e[1].Contents = TextBytes("second");
    WriteData(work_ / "a.qz2", BuildImage(e, 0));
    Outcome verify = Qz2({ "verify", "a.qz2" });
    EXPECT_EQ(0, verify.code);
    // Entries are counted from 1. A hidden entry is worth a note but is not damage, so verify
    // still succeeds and counts both.
    EXPECT_EQ("note: entry 2 \"README.TXT\" has the name of entry 1 without regard to case; the updater finds only "
              "that one\na.qz2: ok, 2 entries (no digests to check)\n",
              verify.out);
    Outcome list = Qz2({ "list", "a.qz2" });
    // Two heading lines come first, so index 3 is the second entry.
    EXPECT_NE(std::string::npos, Lines(list.out).at(3).find("README.TXT  (hidden by entry 1)"));
    ASSERT_EQ(0, Qz2({ "extract", "a.qz2", "-C", "out" }).code);
    // One file and not two: on a file system that tells the cases apart, writing both entries
    // would leave two files here.
    EXPECT_EQ(std::vector<std::string>{ "readme.txt" }, Listing(work_ / "out"));
    EXPECT_EQ("first", ReadText(work_ / "out" / "readme.txt"));
}

// list, extract and verify read the payload resource of an executable: the
// Japanese one where there are several.
TEST_F(Qz2Archive, BoundExecutables)
{
    ASSERT_EQ(0, Qz2({ "pack", "-o", "a.qz2", "in" }).code);
    Bytes archive(ReadText(work_ / "a.qz2").size());
    std::string text = ReadText(work_ / "a.qz2");
    archive.assign(text.begin(), text.end());
    // An empty archive for language 1033, placed in front of the Japanese 1041. A reader that took
    // the first language it met would report no entries.
    Bytes other = BuildImage({}, 0);
    WriteData(work_ / "PATCH.exe", BuildPeFile({ { 1033, other }, { 1041, archive } }));
    // The resource type and number are there, but with no language below them, which counts as no
    // payload.
    WriteData(work_ / "NONE.exe", BuildPeFile({}));

    Outcome list = Qz2({ "list", "PATCH.exe" });
    ASSERT_EQ(0, list.code) << list.err;
    EXPECT_EQ("PATCH.exe (resource \"UPDATE\" 102, language 1041): directory compressed, not scrambled; 5 entries",
              Lines(list.out).at(0));
    Outcome verify = Qz2({ "verify", "PATCH.exe" });
    EXPECT_EQ(0, verify.code);
    EXPECT_EQ("PATCH.exe: ok, 5 entries, digests match\n", verify.out);
    ASSERT_EQ(0, Qz2({ "extract", "PATCH.exe", "-C", "out" }).code);
    ExpectExtracted(work_ / "out", AllInputs);

    for (const char* command : { "list", "verify", "extract" }) {
        Outcome r = Qz2({ command, "NONE.exe" });
        EXPECT_EQ(1, r.code) << command;
        // verify prints its findings on the standard output and the other two on the error output,
        // so both are searched together.
        EXPECT_NE(std::string::npos, (r.err + r.out).find("NONE.exe: an executable without a payload (no resource "
                                                          "\"UPDATE\" 102)"))
            << command << ": " << r.err << r.out;
    }
}

// One changed bit in the stored bytes of an entry, stored or compressed,
// scrambled or not: verify names the entry and fails, extract writes
// nothing, and the sound entries still extract by name.
TEST_F(Qz2Archive, ChangedBitsInEntriesAreFound)
{
    // compressed tells how the entry is expected to be stored. It is checked against the record,
    // so that a case cannot quietly stop covering the form it is there for.
    struct Case {
        std::vector<std::string> options;
        const char* entry;
        bool compressed;
    } cases[] = {
        { {}, "noise.bin", false },
        { {}, "text.txt", true },
        { { "--scramble" }, "UPDATE.INI", false },
        { { "--scramble", "--plain-directory" }, "text.txt", true },
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = { "pack" };
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), { "-o", "a.qz2", "in" });
        ASSERT_EQ(0, Qz2(words).code);
        Bytes image = FileBytes(work_ / "a.qz2");
        std::vector<ArchiveEntry> records;
        // The offsets are taken from the untouched image. The changed copies differ in an entry's
        // data, not in the directory, so the offsets hold for them too.
        std::vector<uint64_t> offsets = StoredOffsets(image, &records);
        size_t i = 0;
        while (i < records.size() && std::string(records[i].Name) != c.entry)
            i++;
        // Stops the test before i is used as an index if the name is not in the directory.
        ASSERT_LT(i, records.size()) << c.entry;
        EXPECT_EQ(c.compressed, IsEntryCompressed(&records[i]) != 0) << c.entry;
        // The first, the middle and the last stored byte, each with its lowest and its highest
        // bit: six damaged archives for each case. The last byte shows that the digest covers the
        // entry to its end.
        for (uint32_t at : { 0u, EntryStoredSize(&records[i]) / 2, EntryStoredSize(&records[i]) - 1 }) {
            for (int bit : { 0, 7 }) {
                // A new copy each time, so that exactly one bit differs from the archive that pack
                // wrote.
                Bytes changed = image;
                changed[offsets[i] + at] ^= (unsigned char)(1 << bit);
                WriteData(work_ / "a.qz2", changed);
                std::string label = std::string(c.entry) + " byte " + std::to_string(at) + " bit " + std::to_string(bit);
                Outcome verify = Qz2({ "verify", "a.qz2" });
                EXPECT_EQ(1, verify.code) << label;
                // The digest is over the stored bytes, so the message is the same for a compressed
                // or scrambled entry: the change is found before anything is expanded.
                EXPECT_EQ("entry \"" + std::string(c.entry) + "\": damaged: its stored bytes do not match their "
                          "digest\na.qz2: 1 of 5 entries damaged or unusable\n",
                          verify.out)
                    << label;
                Outcome extract = Qz2({ "extract", "a.qz2", "-C", "out" });
                EXPECT_EQ(1, extract.code) << label;
                EXPECT_EQ("qz2 extract: entry \"" + std::string(c.entry) +
                              "\": damaged: its stored bytes do not match their digest\n",
                          extract.err)
                    << label;
                EXPECT_FALSE(fs::exists(work_ / "out")) << label;
            }
        }
        // The archive on disk is still the last damaged one. Naming a sound entry must work, since
        // extract checks the entries it is asked for.
        Outcome one = Qz2({ "extract", "a.qz2", "-C", "sound", "empty.dat" });
        EXPECT_EQ(0, one.code) << one.err;
        ExpectExtracted(work_ / "sound", { "empty.dat" });
        fs::remove_all(work_ / "sound");
    }
}

// Changes to the header, the directory or the digest block: the archive is
// refused as a whole, saying which part is damaged.
TEST_F(Qz2Archive, ChangedHeaderDirectoryOrDigestBlock)
{
    // With a plain directory a byte in it belongs to a known field of a known record, and one
    // changed bit stays one changed bit. In a compressed one the same change could break the
    // stream first.
    ASSERT_EQ(0, Qz2({ "pack", "--plain-directory", "-o", "a.qz2", "in" }).code);
    const Bytes image = FileBytes(work_ / "a.qz2");
    const uint32_t directory = ReadLE32(&image[DirectoryOffsetField]);
    // The digest block lies directly in front of the directory: 16 bytes, then seven digests of 32
    // bytes, 240 in all. Five of them are for the entries; the other two let the messages below
    // tell damage to the header or directory from damage to the block itself.
    const uint32_t block = directory - (16 + 32 * 7);
    // The positions are counted from these two offsets. A record takes 280 bytes, so directory +
    // 280 + 264 lies in the second record, and block + 16 + 32 + 5 lies in the second digest,
    // behind the first one.
    struct Case {
        const char* label;
        size_t at;
        unsigned char mask;   // 0: the four bytes there are zeroed
        std::string message;
    } cases[] = {
        { "digest flag cleared", FlagsField, ArchiveFlagDigests,
          "a.qz2: damaged header or directory: they do not match their digest\n" },
        { "a name in the directory", directory + 1, 0x20,
          "a.qz2: damaged header or directory: they do not match their digest\n" },
        { "a timestamp in the directory", directory + 280 + 264, 0x01,
          "a.qz2: damaged header or directory: they do not match their digest\n" },
        { "the block's magic", block, 0x01,
          "a.qz2: damaged digest block: the archive is marked as carrying digests, but no whole digest block lies "
          "between its data and its directory\n" },
        { "the block's magic wiped", block, 0,
          "a.qz2: damaged digest block: the archive is marked as carrying digests, but no whole digest block lies "
          "between its data and its directory\n" },
        { "an entry's digest", block + 16 + 32 + 5, 0x10,
          "a.qz2: damaged digest block: it does not match its own digest\n" },
    };
    for (const Case& c : cases) {
        Bytes changed = image;
        // A mask flips bits, so the digest flag, which is set in this archive, is cleared by it.
        // The case with mask 0 wipes four bytes instead.
        if (c.mask)
            changed[c.at] ^= c.mask;
        else
            memset(&changed[c.at], 0, 4);
        WriteData(work_ / "a.qz2", changed);
        Outcome verify = Qz2({ "verify", "a.qz2" });
        EXPECT_EQ(1, verify.code) << c.label;
        // verify adds its own closing line, and no count of entries: none of them can be judged
        // once the frame around them is in doubt.
        EXPECT_EQ(c.message + "a.qz2: damaged\n", verify.out) << c.label;
        for (const char* command : { "list", "extract" }) {
            Outcome r = Qz2({ command, "a.qz2" });
            EXPECT_EQ(1, r.code) << c.label << ", " << command;
            // The same message, but behind the command's name and on the error output.
            EXPECT_EQ("qz2 " + std::string(command) + ": " + c.message, r.err) << c.label << ", " << command;
        }
    }
}

// Archives without digests verify and extract: written without them, and
// written by other tools that set every bit of Flags that the format does not
// examine and leave padding of their own between the data and the directory.
TEST_F(Qz2Archive, ArchivesWithoutDigests)
{
    std::vector<WriterEntry> entries(2);
    entries[0].Name = "UPDATE.INI";
    entries[0].Contents = TextBytes("[SETUP]\r\n");
    entries[0].Timestamp = FixtureTime;
    entries[1].Name = "zeros.dat";
    entries[1].Contents = Bytes(10000, 0);
    entries[1].Timestamp = FixtureTime;
    // The first image comes from the archive writer itself with digests turned off; the others are
    // assembled from parts.
    WriterOptions o;
    o.WriteDigests = false;
    // The same two files as fixture entries, the zeros compressed, so that one set of expectations
    // serves all the images.
    std::vector<FixtureEntry> fixture(2);
    for (size_t i = 0; i < 2; i++) {
        fixture[i].Name = entries[i].Name;
        fixture[i].Contents = entries[i].Contents;
        fixture[i].Compress = i == 1;
    }
    // The padding is added to the data before the image is assembled, so the directory moves back
    // and the header points behind it. A reader must take the directory's place from the header
    // and not work it out from the end of the last entry.
    auto foreign = [&](uint32_t form, const Bytes& padding) {
        ArchiveParts parts = BuildParts(fixture);
        parts.Data.insert(parts.Data.end(), padding.begin(), padding.end());
        return AssembleImage(parts, form | UnexaminedFlags);
    };
    const struct {
        const char* label;
        Bytes image;
    } cases[] = {
        { "written without digests", BuildArchive(entries, o) },
        { "every unexamined flag, plain directory", foreign(0, {}) },
        { "every unexamined flag, compressed directory", foreign(ArchiveFlagCompressed, {}) },
        { "every unexamined flag, 512 zeros of padding", foreign(ArchiveFlagScrambled, Bytes(512, 0)) },
        { "every unexamined flag, compressed, 23 bytes of padding",
          foreign(ArchiveFlagCompressed | ArchiveFlagScrambled, NoiseBytes(23, 4)) },
    };
    for (const auto& c : cases) {
        fs::remove_all(work_ / "out");
        WriteData(work_ / "a.qz2", c.image);
        Outcome verify = Qz2({ "verify", "a.qz2" });
        EXPECT_EQ(0, verify.code) << c.label;
        // Padding and unexamined flags are no fault and earn no note: the output is the same for
        // all five images.
        EXPECT_EQ("a.qz2: ok, 2 entries (no digests to check)\n", verify.out) << c.label;
        ASSERT_EQ(0, Qz2({ "extract", "a.qz2", "-C", "out" }).code) << c.label;
        EXPECT_EQ("[SETUP]\r\n", ReadText(work_ / "out" / "UPDATE.INI")) << c.label;
        EXPECT_EQ(std::string(10000, '\0'), ReadText(work_ / "out" / "zeros.dat")) << c.label;
    }
}

// Names that extract refuses (and that the updater could not write in its
// place) fail verify too: what verifies, extracts.
TEST_F(Qz2Archive, VerifyRefusesNamesThatExtractRefuses)
{
    std::vector<FixtureEntry> e(5);
    // One good name in front of four that cannot be used: a link to the parent folder, both kinds
    // of separator and a drive letter. Written as they are, they could land outside the output
    // folder.
    const char* names[] = { "good.txt", "..", "sub\\x.txt", "C:x.txt", "a/b" };
    for (size_t i = 0; i < 5; i++) {
        e[i].Name = names[i];
        e[i].Contents = TextBytes(names[i]);
    }
    WriteData(work_ / "a.qz2", BuildImage(e, ArchiveFlagCompressed));
    Outcome verify = Qz2({ "verify", "a.qz2" });
    EXPECT_EQ(1, verify.code);
    // The good entry is not mentioned, and each of the others gets a line with its own reason, in
    // the order of the entries.
    EXPECT_EQ("the entry \"..\" cannot be a file name: it has the name of a folder link\n"
              "the entry \"sub\\x.txt\" cannot be a file name: it has a path separator\n"
              "the entry \"C:x.txt\" cannot be a file name: it has the character : that Windows file names cannot hold\n"
              "the entry \"a/b\" cannot be a file name: it has a path separator\n"
              "a.qz2: 4 of 5 entries damaged or unusable\n",
              verify.out);
    Outcome extract = Qz2({ "extract", "a.qz2", "-C", "out" });
    EXPECT_EQ(1, extract.code);
    // good.txt is not written either: the names are checked before the folder is created.
    EXPECT_FALSE(fs::exists(work_ / "out"));
}

// Sizes that the stored bytes cannot back: an entry or a directory that
// claims up to 4 GiB fails with what is wrong, in a process allowed 1 GiB of
// address space.
TEST_F(Qz2Archive, ClaimedSizesCostNoMemoryBeforeTheDataProvesThem)
{
    // 47200000 × 91 = 4295200000, more than the largest 32-bit size of 4294967295. The bound on
    // expansion therefore does not refuse the entry, and the failure has to come from the stream
    // itself.
    const uint32_t stream = 47200000;     // 91 times this passes 4 GiB
    struct Case {
        const char* label;
        bool directory;
        std::string message;
    } cases[] = {
        { "entry of 4 GiB", false, "entry \"big.dat\": its stream does not expand to exactly 4294967295 bytes\n" },
        { "directory of 15339168 entries", true,
          "a.qz2: damaged header: it claims 15339168 entries, more than the 65536 that an archive may hold; the "
          "directory is not read\n" },
    };
    for (const Case& c : cases) {
        Bytes image;
        if (c.directory) {
            image = BuildImage({}, ArchiveFlagCompressed);
            // The greatest count whose plain directory would still have a 32-bit size, 16 + 280 ×
            // 15339168 = 4294967056 bytes. Reserving that much would pass the memory limit, so the
            // count has to be refused first.
            WriteLE32(&image[EntryCountField], 15339168);
            Bytes noise = NoiseBytes(stream, 9);
            image.insert(image.end(), noise.begin(), noise.end());
        } else {
            ArchiveParts parts;
            parts.Data = NoiseBytes(stream, 9);
            // The record claims 4 GiB less one byte, with noise as its stream. The image is
            // otherwise in order, so the readers get as far as expanding the entry.
            parts.Records.push_back(MakeRecord("big.dat", EntryCompressedBit, 0, FixtureTime, 0xFFFFFFFFu, stream));
            image = AssembleImage(parts, ArchiveFlagCompressed);
        }
        WriteData(work_ / "a.qz2", image);
        // A limit of 1 GiB, a quarter of what is claimed. Reserving the claimed size in advance
        // would fail for want of memory, with another message than the one expected.
        Outcome verify = Qz2({ "verify", "a.qz2" }, 1 << 20);
        EXPECT_EQ(1, verify.code) << c.label;
        EXPECT_EQ(0u, verify.out.find(c.message)) << c.label << ": " << verify.out << verify.err;
        Outcome extract = Qz2({ "extract", "a.qz2", "-C", "out" }, 1 << 20);
        EXPECT_EQ(1, extract.code) << c.label;
        EXPECT_EQ("qz2 extract: " + c.message, extract.err) << c.label;
    }
}

// A crafted executable whose resource entries of each level all point at
// one directory: refused at once, in a process allowed 256 MiB.
TEST_F(Qz2Archive, ResourceDirectoriesReachedTwiceAreRefused)
{
    // 300 entries on each of three levels stand for 300 × 300 × 300 = 27 million records, although
    // each directory takes just 16 + 8 × 300 = 2416 bytes. The whole file comes to 7808 bytes,
    // well under the limit checked below.
    const uint32_t perLevel = 300;
    Bytes file = BuildSharedDirectoryPeFile(perLevel);
    EXPECT_GT(16384u, file.size());
    WriteData(work_ / "CRAFTED.exe", file);
    for (const char* command : { "list", "verify", "extract" }) {
        // A reader that followed each path through the levels would need far more than these 256
        // MiB; refusing a directory at its second visit needs next to nothing.
        Outcome r = Qz2({ command, "CRAFTED.exe" }, 1 << 18);
        EXPECT_EQ(1, r.code) << command;
        EXPECT_NE(std::string::npos,
                  (r.out + r.err).find("CRAFTED.exe: damaged resource directory (a directory is reached twice)"))
            << command << ": " << r.out << r.err;
    }
}

// Long names: pack warns where a name leaves little room for the player's
// install folder; extract writes every name that pack takes here (the
// longest file name of the file system), whatever its temporary file adds.
TEST_F(Qz2Archive, LongNames)
{
    fs::create_directories(work_ / "long");
    // 259 less the name and one byte more leaves the room for folders: 259 - 255 - 1 = 3 and 259 -
    // 160 - 1 = 98, which are both warned about. For 150 bytes 108 are left, and pack stays quiet.
    const std::string longest(255, 'n'), warned(160, 'w'), quiet(150, 'q');
    // Each file holds its own name, so a mix-up between them would show when they are read back.
    for (const std::string& name : { longest, warned, quiet })
        WriteText(work_ / "long" / name, name);
    Outcome pack = Qz2({ "pack", "-o", "a.qz2", "long" });
    // A warning does not make pack fail: the archive is written and the exit code is 0.
    ASSERT_EQ(0, pack.code) << pack.err;
    EXPECT_EQ("qz2 pack: warning: long/" + longest + ": the name \"" + longest +
                  "\" takes 255 bytes in code page 932; a Windows path holds 259, which leaves 3 bytes for the "
                  "folders in front of it where players install the game\n"
                  "qz2 pack: warning: long/" + warned + ": the name \"" + warned +
                  "\" takes 160 bytes in code page 932; a Windows path holds 259, which leaves 98 bytes for the "
                  "folders in front of it where players install the game\n",
              pack.err);
    Outcome extract = Qz2({ "extract", "a.qz2", "-C", "out" });
    // Linux file systems commonly hold names of at most 255 bytes, so a temporary file named by
    // adding something to the longest name could not be created.
    ASSERT_EQ(0, extract.code) << extract.err;
    for (const std::string& name : { longest, warned, quiet })
        EXPECT_EQ(name, ReadText(work_ / "out" / name));
    EXPECT_EQ(3u, Listing(work_ / "out").size()) << "no temporary file left";
}

} // namespace
