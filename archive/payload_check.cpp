// The payload's digests: a download damaged on its way to the player is
// refused before anything of it is written. An archive without digests is
// read as before.
#include <string.h>

#include "archive/archive.h"
#include "archive/format/digest_block.h"
#include "archive/format/digest_check.h"
#include "archive/entry_lookup.h"
#include "archive/format/layout.h"
#include "startup/updater_state.h"

namespace {

const char DamagedPayloadText[] =
    "アップデートのデータが壊れています。\rアップデートをもう一度ダウンロードして下さい";
const char DamagedEntryFormat[] =
    "アップデートのデータ「%s」が壊れています。\rアップデートをもう一度ダウンロードして下さい";
const char NoHashText[] = "アップデートのデータを検査できませんでした";

// Entries whose stored bytes have been found to match their digest, so that
// the update run, which checks every entry before it writes the first file,
// does not hash them again when it extracts them. The update run names at
// most 16 entries, the start-up three more.
enum { CheckedSlots = 32 };
struct CheckedEntry {
    const unsigned char* Stored;
    uint32_t Size;
    unsigned char Digest[DigestLength];
};
CheckedEntry Checked[CheckedSlots];
int CheckedNext;

int AlreadyChecked(const unsigned char* stored, uint32_t size, const unsigned char* digest)
{
    for (int i = 0; i < CheckedSlots; i++)
        if (Checked[i].Stored == stored && Checked[i].Size == size &&
            memcmp(Checked[i].Digest, digest, DigestLength) == 0)
            return 1;
    return 0;
}

void RememberChecked(const unsigned char* stored, uint32_t size, const unsigned char* digest)
{
    CheckedEntry& slot = Checked[CheckedNext];
    slot.Stored = stored;
    slot.Size = size;
    memcpy(slot.Digest, digest, DigestLength);
    CheckedNext = (CheckedNext + 1) % CheckedSlots;
}

// The message for a digest that does not match, or that could not be computed.
void ShowPayloadDamage(int result)
{
    ShowUpdaterError(result == DigestUnavailable ? NoHashText : DamagedPayloadText);
}

// The digest block of the open archive, its own digest checked: 1 with
// *block filled, 0 for an archive without digests, -1 after the message.
int OpenDigestBlock(DigestBlock* block)
{
    if (!OpenDirectory || !Payload.Address || !Payload.Size)
        return 0;
    int located = LocateDigestBlock(Payload.Address, Payload.Size, OpenDirectory->Entries, block);
    if (located == DigestsAbsent)
        return 0;
    int result = located == DigestsPresent ? CheckDigestBlock(block) : DigestDiffers;
    if (result != DigestMatches) {
        ShowPayloadDamage(result);
        return -1;
    }
    return 1;
}

} // namespace

int CheckArchiveDigests(void)
{
    DigestBlock block;
    int opened = OpenDigestBlock(&block);
    if (opened <= 0)
        return opened == 0;
    uint32_t offset, length;
    int result = DigestDiffers;
    if (StoredDirectorySpan(&OpenDirectory->Header, Payload.Size, &offset, &length))
        result = CheckHeaderAndDirectory(&block, Payload.Address, Payload.Address + offset, length);
    if (result != DigestMatches) {
        ShowPayloadDamage(result);
        return 0;
    }
    return 1;
}

int CheckLocatedEntry(const LocatedEntry* found)
{
    DigestBlock block;
    int opened = OpenDigestBlock(&block);
    if (opened <= 0)
        return opened == 0;
    uint32_t index = (uint32_t)(found->Entry - OpenDirectory->Entries);
    uint32_t size = EntryStoredSize(found->Entry);
    const unsigned char* expected = EntryDigestOf(&block, index);
    if (AlreadyChecked(found->Stored, size, expected))
        return 1;
    int result = CheckEntryDigest(&block, index, found->Stored, size);
    if (result == DigestMatches) {
        RememberChecked(found->Stored, size, expected);
        return 1;
    }
    if (result == DigestUnavailable) {
        ShowPayloadDamage(result);
    } else {
        char text[TextBufferSize];
        wsprintfA(text, DamagedEntryFormat, found->Entry->Name);
        ShowUpdaterError(text);
    }
    return 0;
}

int CheckArchiveEntry(const char* name)
{
    LocatedEntry found;
    int located = LocateArchiveEntry(name, &found);
    if (located == EntryMissing)
        return 1;
    if (located == EntryDamaged) {
        ShowLookupFailure(located);
        return 0;
    }
    return CheckLocatedEntry(&found);
}

void ForgetCheckedEntries(void)
{
    memset(Checked, 0, sizeof Checked);
    CheckedNext = 0;
}
