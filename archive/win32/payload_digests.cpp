// The payload's digests: a download damaged on its way to the player is
// refused before anything of it is written. An archive without digests is
// read unchecked.
#include "archive/win32/payload_digests.h"

#include <string.h>

#include "archive/format/digest_block.h"
#include "archive/format/digest_check.h"
#include "archive/format/layout.h"
#include "archive/win32/entry_digests.h"
#include "archive/win32/entry_lookup.h"
#include "archive/win32/payload.h"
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
// most 16 entries with up to ten deltas each, the start-up three more.
enum { CheckedSlots = 192 };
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
    if (!LoadedDirectory || !Payload.Address || !Payload.Size)
        return 0;
    int located = LocateDigestBlock(Payload.Address, Payload.Size, LoadedDirectory->Entries, block);
    if (located == DigestsAbsent)
        return 0;
    int result = located == DigestsPresent ? CheckDigestBlock(block) : DigestDiffers;
    if (result != DigestMatches) {
        ShowPayloadDamage(result);
        return -1;
    }
    return 1;
}

// The message for an entry whose digest does not match or could not be
// computed.
void ShowEntryDamage(const ArchiveEntry* entry, int result)
{
    if (result == DigestUnavailable)
        ShowPayloadDamage(result);
    else
        ShowDamagedEntry(entry->Name);
}

} // namespace

void ShowDamagedEntry(const char* name)
{
    char text[TextBufferSize];
    wsprintfA(text, DamagedEntryFormat, name);
    ShowUpdaterError(text);
}

int CheckArchiveDigests(void)
{
    DigestBlock block;
    int opened = OpenDigestBlock(&block);
    if (opened <= 0)
        return opened == 0;
    uint32_t offset, length;
    int result = DigestDiffers;
    if (StoredDirectorySpan(&LoadedDirectory->Header, Payload.Size, &offset, &length))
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
    uint32_t index = (uint32_t)(found->Entry - LoadedDirectory->Entries);
    uint32_t size = EntryStoredSize(found->Entry);
    const unsigned char* expected = EntryDigestOf(&block, index);
    if (AlreadyChecked(found->Stored, size, expected))
        return 1;
    int result = CheckEntryDigest(&block, index, found->Stored, size);
    if (result == DigestMatches) {
        RememberChecked(found->Stored, size, expected);
        return 1;
    }
    ShowEntryDamage(found->Entry, result);
    return 0;
}

int EntryKnownSound(const LocatedEntry* found)
{
    DigestBlock block;
    int located = LocateDigestBlock(Payload.Address, Payload.Size, LoadedDirectory->Entries, &block);
    if (located == DigestsAbsent)
        return 1;
    if (located != DigestsPresent)
        return 0;
    uint32_t index = (uint32_t)(found->Entry - LoadedDirectory->Entries);
    return AlreadyChecked(found->Stored, EntryStoredSize(found->Entry), EntryDigestOf(&block, index));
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

namespace {

enum { MostNames = CheckedSlots };

// The names looked up in order (up to the first whose look-up finds it
// damaged: nothing after it is looked at) and a hash job for each entry
// found that is not known to match yet; a name given twice is hashed once.
// jobOf[i] is the job of names[i], or -1.
struct NameJobs {
    LocatedEntry Found[MostNames];
    int Located[MostNames];
    int JobOf[MostNames];
    EntryDigestJob Jobs[MostNames];
    int JobCount;
};

void CollectJobs(const DigestBlock* block, const char* const* names, int count, NameJobs* n)
{
    n->JobCount = 0;
    for (int i = 0; i < count; i++) {
        n->Located[i] = LocateArchiveEntry(names[i], &n->Found[i]);
        n->JobOf[i] = -1;
        if (n->Located[i] == EntryDamaged)
            break;
        if (n->Located[i] != EntryFound)
            continue;
        uint32_t index = (uint32_t)(n->Found[i].Entry - LoadedDirectory->Entries);
        uint32_t size = EntryStoredSize(n->Found[i].Entry);
        if (AlreadyChecked(n->Found[i].Stored, size, EntryDigestOf(block, index)))
            continue;
        for (int j = 0; j < n->JobCount && n->JobOf[i] < 0; j++)
            if (n->Jobs[j].Index == index)
                n->JobOf[i] = j;
        if (n->JobOf[i] >= 0)
            continue;
        EntryDigestJob& job = n->Jobs[n->JobCount];
        job.Index = index;
        job.Stored = n->Found[i].Stored;
        job.Size = size;
        n->JobOf[i] = n->JobCount++;
    }
}

// The check begun ahead of the update run, while the wizard waits for the
// player: what it finds to match is taken into Checked when the run asks.
struct AheadCheck {
    int Running;
    DigestBlock Block;
    NameJobs Names;
    EntryDigestRun Run;
};
AheadCheck Ahead;

void TakeAheadCheck(void)
{
    if (!Ahead.Running)
        return;
    FinishEntryDigests(&Ahead.Run);
    Ahead.Running = 0;
    for (int j = 0; j < Ahead.Names.JobCount; j++) {
        const EntryDigestJob& job = Ahead.Names.Jobs[j];
        if (job.Result == DigestMatches)
            RememberChecked(job.Stored, job.Size, EntryDigestOf(&Ahead.Block, job.Index));
    }
}

} // namespace

void BeginCheckingEntries(const char* const* names, int count)
{
    if (Ahead.Running || count > MostNames || !LoadedDirectory || !Payload.Address)
        return;
    // The digest block was checked at the start; a block that is not there
    // or not sound now leaves everything to the run, which says so.
    if (LocateDigestBlock(Payload.Address, Payload.Size, LoadedDirectory->Entries, &Ahead.Block) != DigestsPresent ||
        CheckDigestBlock(&Ahead.Block) != DigestMatches)
        return;
    CollectJobs(&Ahead.Block, names, count, &Ahead.Names);
    if (!Ahead.Names.JobCount)
        return;
    StartEntryDigests(&Ahead.Block, Ahead.Names.Jobs, Ahead.Names.JobCount, &Ahead.Run);
    Ahead.Running = 1;
}

int CheckArchiveEntries(const char* const* names, int count)
{
    TakeAheadCheck();
    DigestBlock block;
    int opened = OpenDigestBlock(&block);
    if (opened <= 0)
        return opened == 0;
    if (count > MostNames) {
        for (int i = 0; i < count; i++)
            if (!CheckArchiveEntry(names[i]))
                return 0;
        return 1;
    }
    // The entries are hashed side by side; the results are then read in
    // order, so that the first failing name is the one the message is about,
    // as when the names are checked one by one.
    static NameJobs n;           // the run's thread alone comes here
    CollectJobs(&block, names, count, &n);
    CheckEntryDigests(&block, n.Jobs, n.JobCount);
    for (int i = 0; i < count; i++) {
        if (n.Located[i] == EntryDamaged) {
            ShowLookupFailure(n.Located[i]);
            return 0;
        }
        if (n.JobOf[i] < 0)
            continue;
        const EntryDigestJob& job = n.Jobs[n.JobOf[i]];
        if (job.Result != DigestMatches) {
            ShowEntryDamage(n.Found[i].Entry, job.Result);
            return 0;
        }
        RememberChecked(job.Stored, job.Size, EntryDigestOf(&block, job.Index));
    }
    return 1;
}

uint64_t CheckedBytesOfEntries(const char* const* names, int count, uint64_t* contents)
{
    *contents = 0;
    int digests = LoadedDirectory && Payload.Address && Payload.Size;
    DigestBlock block;
    if (digests)
        digests = LocateDigestBlock(Payload.Address, Payload.Size, LoadedDirectory->Entries, &block) == DigestsPresent;
    // Each name is looked up once; an entry named before counts once.
    const ArchiveEntry* seen[MostNames];
    int seenCount = 0;
    uint64_t stored = 0;
    for (int i = 0; i < count; i++) {
        LocatedEntry found;
        if (LocateArchiveEntry(names[i], &found) != EntryFound)
            continue;
        *contents += EntryExpandedSize(found.Entry);
        int first = 1;
        for (int j = 0; j < seenCount && first; j++)
            first = seen[j] != found.Entry;
        if (!first)
            continue;
        if (seenCount < MostNames)
            seen[seenCount++] = found.Entry;
        if (digests)
            stored += EntryStoredSize(found.Entry);
    }
    return stored;
}

void ForgetCheckedEntries(void)
{
    if (Ahead.Running) {
        StopEntryDigests(&Ahead.Run);
        Ahead.Running = 0;
    }
    memset(Checked, 0, sizeof Checked);
    CheckedNext = 0;
}
