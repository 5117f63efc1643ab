// The payload's digests as the updater checks them: one changed byte in an
// entry's stored bytes, in the directory or in the digest block itself is
// refused with a message, before anything is written; archives without
// digests read without a check.
#include <string.h>

#include "archive/archive_fixture.h"
#include "archive/format/archive_writer.h"
#include "archive/format/digest_block.h"
#include "archive/format/layout.h"
#include "startup/updater_state.h"

namespace {

std::string DamagedEntry(const std::string& name)
{
    return AnsiToUtf8("アップデートのデータ「" + name + "」が壊れています。\rアップデートをもう一度ダウンロードして下さい");
}

const std::string DamagedPayload =
    AnsiToUtf8("アップデートのデータが壊れています。\rアップデートをもう一度ダウンロードして下さい");

const Bytes First = NoiseBytes(3000, 7);
const Bytes Second = TextBytes(std::string(4000, 'x') + "the second entry, compressible");
const Bytes Third = TextBytes("third");

Bytes Pack(bool compress, bool scramble, bool digests)
{
    std::vector<WriterEntry> entries(3);
    entries[0].Name = "a.dat";
    entries[0].Contents = First;
    entries[1].Name = "b.dat";
    entries[1].Contents = Second;
    entries[2].Name = "c.dat";
    entries[2].Contents = Third;
    for (WriterEntry& e : entries)
        e.Timestamp = FixtureTime;
    WriterOptions options;
    options.CompressEntries = compress;
    options.ScrambleEntries = scramble;
    options.WriteDigests = digests;
    return BuildArchive(entries, options);
}

class PayloadDigestTest : public ArchiveTest {
protected:
    // Where entry index's stored bytes lie in the open payload, and how many.
    uint32_t StoredOffset(uint32_t index, uint32_t* size) const
    {
        uint64_t offset = ArchiveHeaderSize;
        for (uint32_t i = 0; i < index; i++)
            offset = NextDataOffset(offset, EntryStoredSize(&LoadedDirectory->Entries[i]));
        *size = EntryStoredSize(&LoadedDirectory->Entries[index]);
        return (uint32_t)offset;
    }
    // Opens image with one byte changed (by xor) at offset.
    void OpenChanged(Bytes image, size_t offset, unsigned char change = 0x01)
    {
        image[offset] ^= change;
        OpenPayload(image);
    }
};

// A changed byte anywhere in an entry's stored bytes, whatever its form:
// that entry is never written (the old file stays), its look-up fails, and
// its name is in the message; the other entries are sound.
TEST_F(PayloadDigestTest, ChangedEntryIsRefusedByName)
{
    struct Form {
        const char* label;
        bool compress, scramble;
    } forms[] = { { "stored", false, false }, { "compressed", true, false }, { "scrambled", false, true },
                  { "compressed and scrambled", true, true } };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.label);
        Bytes image = Pack(form.compress, form.scramble, true);
        OpenPayload(image);
        uint32_t size;
        uint32_t offset = StoredOffset(1, &size);
        for (uint32_t at : { offset, offset + size / 2, offset + size - 1 }) {
            GlobalFree(LoadedDirectory);
            ForgetCheckedEntries();
            OpenChanged(image, at, 0x80);
            std::string target = Path("b.dat");
            ASSERT_TRUE(WriteBytes(target, TextBytes("old")));
            MessageBoxRecorder boxes;
            EXPECT_EQ(1, CheckArchiveDigests());
            EXPECT_EQ(0, ExtractArchiveEntry("b.dat", target.c_str(), 0));
            EXPECT_EQ(nullptr, FindArchiveEntry("B.DAT", 0));
            EXPECT_EQ(0, CheckArchiveEntry("b.dat"));
            ExpectUpdaterErrors(boxes, { DamagedEntry("b.dat"), DamagedEntry("b.dat"), DamagedEntry("b.dat") });
            EXPECT_EQ(TextBytes("old"), ReadBytes(target));
            boxes.Clear();
            EXPECT_EQ(1, ExtractArchiveEntry("a.dat", Path("a.dat").c_str(), 0));
            EXPECT_EQ(First, ReadBytes(Path("a.dat")));
            EXPECT_EQ(1, CheckArchiveEntry("c.dat"));
            EXPECT_EQ(1, CheckArchiveEntry("not there"));
            EXPECT_TRUE(boxes.Boxes().empty());
        }
        GlobalFree(LoadedDirectory);
        LoadedDirectory = 0;
        ForgetCheckedEntries();
    }
}

// The update run's check of all its entries at once, and the same check
// begun ahead in the background: the entries are hashed side by side, and
// the message is about the first damaged name in the order given, as when
// the names are checked one by one. A check stopped by the clean-up takes
// nothing for sound.
TEST_F(PayloadDigestTest, EntriesCheckedTogetherReportTheFirstDamagedName)
{
    const char* const all[] = { "e0.dat", "e1.dat", "e2.dat", "e3.dat", "e4.dat", "e5.dat" };
    std::vector<WriterEntry> entries(6);
    for (int i = 0; i < 6; i++) {
        entries[i].Name = all[i];
        entries[i].Contents = NoiseBytes(i == 3 ? (3u << 20) + 7 : 2000u + 1000u * i, 10 + i);
        entries[i].Timestamp = FixtureTime;
    }
    WriterOptions options;
    options.CompressEntries = true;
    options.ScrambleEntries = true;
    options.WriteDigests = true;
    const Bytes image = BuildArchive(entries, options);
    OpenPayload(image);
    uint32_t offsets[6], sizes[6];
    for (uint32_t i = 0; i < 6; i++)
        offsets[i] = StoredOffset(i, &sizes[i]);
    GlobalFree(LoadedDirectory);
    LoadedDirectory = 0;

    struct Case {
        const char* label;
        std::vector<int> damaged;           // entries with a changed byte
        std::vector<std::string> names;
        std::string message;                // "" when all are sound
    } cases[] = {
        { "all sound", {}, { "e0.dat", "e1.dat", "e2.dat", "e3.dat", "e4.dat", "e5.dat" }, "" },
        { "two damaged", { 2, 4 }, { "e0.dat", "e1.dat", "e2.dat", "e3.dat", "e4.dat", "e5.dat" }, "e2.dat" },
        { "the same, named backwards", { 2, 4 }, { "e5.dat", "e4.dat", "e3.dat", "e2.dat", "e1.dat" }, "e4.dat" },
        { "the large one damaged at its end", { 3 }, { "e0.dat", "E3.DAT", "e5.dat" }, "e3.dat" },
        { "last of many", { 5 }, { "e0.dat", "not there", "e3.dat", "e5.dat" }, "e5.dat" },
        { "a damaged name given twice", { 1 }, { "e1.dat", "e0.dat", "e1.dat" }, "e1.dat" },
        { "damaged entry not named", { 0 }, { "e1.dat", "e3.dat" }, "" },
    };
    for (const Case& c : cases) {
        Bytes changed = image;
        for (int d : c.damaged)
            changed[offsets[d] + (d == 3 ? sizes[d] - 1 : sizes[d] / 2)] ^= 0x40;
        std::vector<const char*> names;
        for (const std::string& n : c.names)
            names.push_back(n.c_str());
        for (int ahead = 0; ahead < 3; ahead++) {
            SCOPED_TRACE(std::string(c.label) + (ahead == 1 ? ", begun ahead" : ahead == 2 ? ", begun and stopped" : ""));
            ForgetCheckedEntries();
            OpenPayload(changed);
            MessageBoxRecorder boxes;
            if (ahead)
                BeginCheckingEntries(names.data(), (int)names.size());
            if (ahead == 2)
                ForgetCheckedEntries();
            EXPECT_EQ(c.message.empty() ? 1 : 0, CheckArchiveEntries(names.data(), (int)names.size()));
            if (c.message.empty())
                ExpectUpdaterErrors(boxes, {});
            else
                ExpectUpdaterErrors(boxes, { DamagedEntry(c.message) });
            GlobalFree(LoadedDirectory);
            LoadedDirectory = 0;
        }
    }
    ForgetCheckedEntries();
}

// A changed byte in the header, the directory or the digest block: the
// start-up check refuses the whole payload.
TEST_F(PayloadDigestTest, ChangedDirectoryOrDigestBlockIsRefused)
{
    Bytes image = Pack(true, false, true);
    OpenPayload(image);
    const uint32_t blockStart = (uint32_t)DataAreaEnd(LoadedDirectory->Entries, 3);
    const uint32_t directory = HeaderDirectoryOffset(&LoadedDirectory->Header);
    GlobalFree(LoadedDirectory);
    LoadedDirectory = 0;
    struct Case {
        const char* label;
        size_t offset;
        unsigned char change;   // by xor; 0: the four bytes there are zeroed
    } cases[] = {
        { "digests flag cleared", FlagsField, ArchiveFlagDigests },
        { "block magic", blockStart + 3, 0x01 },
        { "block magic wiped", blockStart, 0 },
        { "block algorithm", blockStart + 4, 0x02 },
        { "directory digest", blockStart + 16, 0x01 },
        { "an entry's digest", blockStart + 48 + 32, 0x01 },
        { "block digest", directory - 1, 0x01 },
        { "last byte of the directory", image.size() - 1, 0x01 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ForgetCheckedEntries();
        Bytes changed = image;
        if (c.change)
            changed[c.offset] ^= c.change;
        else
            memset(&changed[c.offset], 0, 4);
        image_ = changed;
        Payload.Address = image_.data();
        Payload.Size = (uint32_t)image_.size();
        LoadedDirectory = OpenArchive(&Payload);
        if (!LoadedDirectory) {
            // The directory no longer expands: refused already.
            EXPECT_GE(c.offset, directory) << "only a changed directory may fail the open";
            continue;
        }
        MessageBoxRecorder boxes;
        EXPECT_EQ(0, CheckArchiveDigests());
        ExpectUpdaterErrors(boxes, { DamagedPayload });
        GlobalFree(LoadedDirectory);
        LoadedDirectory = 0;
    }
}

// Archives of other writers: every bit of Flags that the format does not
// examine set, no digest block, with or without padding between the data and
// the directory, the directory plain or compressed. They read as archives
// without digests: no message, and every entry is written as stored.
TEST_F(PayloadDigestTest, OtherWritersArchivesReadWithoutDigests)
{
    std::vector<FixtureEntry> entries(3);
    entries[0].Name = "a.dat";
    entries[0].Contents = First;
    entries[1].Name = "b.dat";
    entries[1].Contents = Second;
    entries[1].Compress = true;
    entries[2].Name = "c.dat";
    entries[2].Contents = Third;
    entries[2].Scramble = true;
    const struct {
        const char* label;
        Bytes padding;
    } paddings[] = { { "no padding", {} }, { "64 zeros", Bytes(64, 0) }, { "29 bytes of its own", NoiseBytes(29, 3) } };
    for (const DirectoryForm& form : DirectoryForms) {
        for (const auto& p : paddings) {
            SCOPED_TRACE(std::string(form.Label) + ", " + p.label);
            ArchiveParts parts = BuildParts(entries);
            parts.Data.insert(parts.Data.end(), p.padding.begin(), p.padding.end());
            OpenPayload(AssembleImage(parts, form.Flags | UnexaminedFlags));
            ASSERT_NE(nullptr, LoadedDirectory);
            MessageBoxRecorder boxes;
            EXPECT_EQ(1, CheckArchiveDigests());
            const char* const names[] = { "a.dat", "b.dat", "c.dat" };
            EXPECT_EQ(1, CheckArchiveEntries(names, 3));
            for (const FixtureEntry& e : entries) {
                ASSERT_EQ(1, ExtractArchiveEntry(e.Name.c_str(), Path(e.Name).c_str(), 0)) << e.Name;
                EXPECT_EQ(e.Contents, ReadBytes(Path(e.Name))) << e.Name;
            }
            EXPECT_TRUE(boxes.Boxes().empty());
        }
    }
}

// Archives without digests (written before there were any) read without a digest check.
TEST_F(PayloadDigestTest, ArchiveWithoutDigestsReadsAsBefore)
{
    OpenPayload(Pack(true, true, false));
    EXPECT_EQ(0u, HeaderFlags(&LoadedDirectory->Header) & ArchiveFlagDigests);
    MessageBoxRecorder boxes;
    EXPECT_EQ(1, CheckArchiveDigests());
    EXPECT_EQ(1, CheckArchiveEntry("b.dat"));
    ASSERT_EQ(1, ExtractArchiveEntry("b.dat", Path("b.dat").c_str(), 0));
    EXPECT_EQ(Second, ReadBytes(Path("b.dat")));
    EXPECT_TRUE(boxes.Boxes().empty());
}

} // namespace
