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

#include "archive/format/compress.h"
#include "archive/format/layout.h"
#include "host/qz2_program.h"
#include "support/archive_images.h"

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
        EXPECT_EQ(c.out, r.out) << c.words[0];
        EXPECT_EQ(c.err, r.err) << c.words[0];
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

} // namespace
