#include <string.h>

#include "archive/delta/delta_format.h"
#include "archive/extraction.h"
#include "archive/format/format.h"
#include "archive/payload.h"
#include "archive/payload_digests.h"
#include "archive/replacement.h"
#include "config/config.h"
#include "startup/message_wait.h"
#include "startup/system_functions.h"
#include "startup/updater_state.h"
#include "wizard/wizard.h"

UpdateEntry UpdateEntries[16];
int32_t UpdateEntryCount;

enum { RunPathSize = 1024 };

static void Enable(HWND dialog, int id, BOOL on)
{
    EnableWindow(GetDlgItem(dialog, id), on);
}

static void Abort(HWND dialog, const char* message)
{
    ShowUpdaterError(message);
    EndDialog(dialog, -1);
}

// "RequiredDiskSpace": 1 when the drive of InstPath has room or its free
// space cannot be told (the writes then report a lack of room themselves);
// 0 after the shortfall has been shown.
static int CheckFreeSpace(HWND dialog)
{
    char value[260];
    if (!ReadScriptKey("UPDATE", "RequiredDiskSpace", value, sizeof value))
        return 1;
    uint32_t required = (uint32_t)TextToInt32(value);
    if (required == 0)
        return 1;
    char drive[3];
    lstrcpynA(drive, InstallRecord.InstPath, sizeof drive);
    uint64_t available = 0;
    if (!QueryFreeSpace(drive, &available) || available >= required)
        return 1;
    char text[TextBufferSize];
    wsprintfA(text, "ディスク容量が足りません。\r%s ドライブに %lu バイトの空き容量が必要です", drive,
              (unsigned long)(required - available));
    SetDlgItemTextA(dialog, InfoTextId, text);
    Enable(dialog, BackButtonId, TRUE);
    Enable(dialog, NextButtonId, FALSE);
    Enable(dialog, CancelButtonId, TRUE);
    return 0;
}

static int IsSystemLeadByte(unsigned char byte)
{
    return IsDBCSLeadByte(byte);
}

int ReadUpdateEntries(int quiet)
{
    UpdateEntryCount = 0;
    int present = 0;
    for (int i = 0; i < ScriptListLength; i++) {
        char key[32], value[ListValueSize];
        wsprintfA(key, "UpdateFile%02i", i);
        if (!ReadScriptKey("UPDATE", key, value, sizeof value))
            break;
        present = 1;
        UpdateValue v;
        if (ParseUpdateValue(value, sizeof value, IsSystemLeadByte, &v) != ValueTaken) {
            if (quiet)
                return -1;
            char text[TextBufferSize];
            wsprintfA(text, "UPDATE.INI : %s のパスが長すぎます", key);
            ShowUpdaterError(text);
            return -1;
        }
        if (v.ModeDigit >= 0 && v.ModeDigit != InstallRecord.InstMode)
            continue;
        UpdateEntry& e = UpdateEntries[UpdateEntryCount++];
        e.Mode = v.Mode;
        lstrcpyA(e.Path, v.Path);
        e.NameOffset = v.NameOffset;
    }
    return present;
}

// The entries that the run may read: each update entry's own and, for a
// file that is no data file, the deltas of it ("?N?name") that the archive
// holds. Returns how many.
enum { MostRunNames = 16 * (1 + DeltaMostVersions) };
static char DeltaNames[MostRunNames][ArchiveNameSize];

static int RunEntryNames(const char** names)
{
    int count = 0, deltas = 0;
    for (int i = 0; i < UpdateEntryCount; i++) {
        const char* name = UpdateEntries[i].Path + UpdateEntries[i].NameOffset;
        names[count++] = name;
        if (UpdateEntries[i].Mode == Data || lstrlenA(name) + 3 >= ArchiveNameSize)
            continue;
        for (int version = 0; version < DeltaMostVersions; version++) {
            wsprintfA(DeltaNames[deltas], "?%d?%s", version, name);
            if (ArchiveHasEntry(DeltaNames[deltas]))
                names[count++] = DeltaNames[deltas++];
        }
    }
    return count;
}

static int EntryTarget(const UpdateEntry& e, char* target, int createFolder);

void BeginCheckingUpdate(void)
{
    if (ReadUpdateEntries(1) <= 0)
        return;
    const char* names[MostRunNames];
    BeginCheckingEntries(names, RunEntryNames(names));
    // The files that deltas are to patch are hashed meanwhile too.
    enum { MostEntries = sizeof UpdateEntries / sizeof *UpdateEntries };
    static char targets[MostEntries][RunPathSize];
    const char* targetNames[MostEntries];
    const char* targetPaths[MostEntries];
    int count = 0;
    for (int i = 0; i < UpdateEntryCount; i++) {
        const UpdateEntry& e = UpdateEntries[i];
        if (e.Mode == Data || !EntryTarget(e, targets[count], 0))
            continue;
        targetNames[count] = e.Path + e.NameOffset;
        targetPaths[count] = targets[count];
        count++;
    }
    BeginHashingTargets(targetNames, targetPaths, count);
}

// A data file that exists keeps its content: it is read whole and written
// back through the same safe write as every other file. 1 when that was
// done (whatever the write-back gave), 0 when the entry is to be extracted.
static int RewriteDataFileNow(const char* target)
{
    HANDLE h = SystemFunctions.CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    int done = 0;
    void* block = 0;
    DWORD size = SystemFunctions.GetFileSize(h, 0);
    if (size != INVALID_FILE_SIZE) {
        block = GlobalAlloc(GMEM_FIXED, size ? size : 1);
        if (block) {
            DWORD read = 0;
            done = SystemFunctions.ReadFile(h, block, size, &read, 0) && read == size;
        }
    }
    SystemFunctions.CloseHandle(h);
    if (done)
        WriteWholeFile(target, block, size, 0);
    if (block)
        GlobalFree(block);
    return done;
}

struct DataRewrite {
    const char* Target;
    int Done;
};

static DWORD WINAPI RewriteDataFileThread(void* context)
{
    DataRewrite* rewrite = static_cast<DataRewrite*>(context);
    rewrite->Done = RewriteDataFileNow(rewrite->Target);
    return 0;
}

// The same off the wizard's thread, which handles its messages meanwhile.
static int RewriteDataFile(const char* target)
{
    DataRewrite rewrite = { target, 0 };
    RunHandlingMessages(RewriteDataFileThread, &rewrite);
    return rewrite.Done;
}

// An entry whose contents the run does not write counts as done.
static void CountAsDone(const UpdateEntry& e)
{
    uint32_t size;
    CountSkippedBytes(ExpandedSizeOfEntry(e.Path + e.NameOffset, &size) ? size : e.DeltaBytes);
}

// The path that the entry writes; createFolder makes the data folder first
// (the run does, the planning before it does not). 0 when it does not fit.
static int EntryTarget(const UpdateEntry& e, char* target, int createFolder)
{
    lstrcpyA(target, e.Mode == Data ? InstallRecord.DataPath : InstallRecord.InstPath);
    if (!JoinPath(target, RunPathSize, ScriptSetup.DataFolder))
        return 0;
    if (createFolder)
        CreateDirectoryA(target, 0);
    return JoinPath(target, RunPathSize, e.Path);
}

static int TargetExists(const char* target)
{
    DWORD attributes = SystemFunctions.GetFileAttributesA(target);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Hashing a target and patching it take as long as the file is large: they
// run on a thread of their own while the wizard's thread handles its window.
struct DeltaJob {
    const char* Name;        // the file's name to plan, or the delta entry to apply
    const char* Target;
    int NewerOnly;
    DeltaPlan Plan;
    int Result;
};

static DWORD WINAPI PlanOnThread(void* context)
{
    DeltaJob* job = static_cast<DeltaJob*>(context);
    job->Result = PlanDeltaEntry(job->Name, job->Target, &job->Plan);
    return 0;
}

static DWORD WINAPI PatchOnThread(void* context)
{
    DeltaJob* job = static_cast<DeltaJob*>(context);
    job->Result = PatchArchiveEntry(job->Name, job->Target, job->NewerOnly);
    return 0;
}

// Decides, before anything is written, how each file that the archive holds
// as deltas is brought to its new version. 1, or 0 after a message: a
// damaged delta, or a file that is none of the versions this update is for
// and has no whole entry (then nothing at all is written).
static int PlanDeltas(int overwriteOnly)
{
    for (int i = 0; i < UpdateEntryCount; i++) {
        UpdateEntry& e = UpdateEntries[i];
        e.Plan = DeltaPlanNone;
        char target[RunPathSize];
        if (e.Mode == Data || !EntryTarget(e, target, 0))
            continue;
        // A file that the run would skip for being absent needs no plan.
        if ((overwriteOnly || e.Mode == Existing) && !TargetExists(target))
            continue;
        DeltaJob job = { e.Path + e.NameOffset, target, 0, {}, 0 };
        RunHandlingMessages(PlanOnThread, &job);
        DeltaPlan& plan = job.Plan;
        e.Plan = job.Result;
        if (e.Plan == DeltaPlanFailed)
            return 0;
        if (e.Plan == DeltaPlanUnmatched) {
            char text[TextBufferSize];
            wsprintfA(text, "ファイル「%s」は、このアップデートの対象のバージョンと異なります。\r"
                            "何も変更されていません。\r"
                            "ゲームを修復または再インストールするか、フルアップデートを使用して下さい", e.Path);
            ShowUpdaterError(text);
            return 0;
        }
        lstrcpyA(e.DeltaEntry, plan.Entry);
    }
    return 1;
}

// Applies one entry; 0 when it could not be written.
static int ApplyEntry(const UpdateEntry& e, int overwriteOnly)
{
    char target[RunPathSize];
    if (!EntryTarget(e, target, 1))
        return 0;
    // Files in flight that could meet this name are in their places first.
    if (!SettlePlacementBefore(target))
        return 0;

    if (overwriteOnly || e.Mode == Existing) {
        DWORD attributes = SystemFunctions.GetFileAttributesA(target);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CountAsDone(e);
            return 1;
        }
    }
    if (e.Mode == Data && SystemFunctions.GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES) {
        // The data file is read and written back only once every file
        // before it is in its place: after one that fails, it is not touched.
        if (!SettlePlacement())
            return 0;
        if (RewriteDataFile(target)) {
            CountAsDone(e);
            return 1;
        }
    }
    if (e.Plan == DeltaPlanCurrent) {
        CountAsDone(e);
        return 1;
    }
    if (e.Plan == DeltaPlanPatch) {
        DeltaJob job = { e.DeltaEntry, target, e.Mode == Newer, {}, 0 };
        RunHandlingMessages(PatchOnThread, &job);   // its new bytes count as they are made
        return job.Result;
    }
    return ExtractArchiveEntry(e.Path + e.NameOffset, target, e.Mode == Newer);
}

// Checks every entry (count names, deltas included) and applies them in
// turn: 1 when all were applied, 0 when one could not be written, -1 after
// the message of a damaged entry or of a file no delta fits.
static int ApplyEntries(const char* const* names, int count, int overwriteOnly)
{
    // Every entry that the run may read is checked against its digest
    // before the first file is written: a damaged download changes nothing.
    // So is every file that a delta is to patch.
    if (!CheckArchiveEntries(names, count) || !PlanDeltas(overwriteOnly))
        return -1;
    // Each file is written, flushed and moved into its place on a thread of
    // its own (up to four at a time) while the run goes on to the next
    // entry; the files take their places in the run's order, and the run
    // ends at the first file that cannot be written or placed.
    DeferPlacement(1);
    int applied = 1;
    for (int i = 0; i < UpdateEntryCount && applied; i++) {
        applied = ApplyEntry(UpdateEntries[i], overwriteOnly);
        ShowProgress();
    }
    applied = SettlePlacement() && applied;
    DeferPlacement(0);
    ShowProgress();
    return applied;
}

static void ShowCompletion(HWND dialog)
{
    SetInfoText(dialog, "%sは完了しました", ModeText);
    SetDlgItemTextA(dialog, NextButtonId, "完了");
    Enable(dialog, NextButtonId, TRUE);
    SetFocus(GetDlgItem(dialog, NextButtonId));
    SetCursor(LoadCursorA(0, IDC_ARROW));
}

void RunUpdate(HWND dialog)
{
    if (!CheckFreeSpace(dialog))
        return;

    SetInfoText(dialog, "%sを実行しています", ModeText);
    Enable(dialog, BackButtonId, FALSE);
    Enable(dialog, NextButtonId, FALSE);
    Enable(dialog, CancelButtonId, FALSE);
    SetCursor(LoadCursorA(0, IDC_WAIT));

    char value[260];
    int overwriteOnly = ReadScriptKey("UPDATE", "OverwriteOnly", value, sizeof value) && TextToInt32(value) != 0;

    int updateListed = ReadUpdateEntries();
    if (updateListed < 0) {
        EndDialog(dialog, -1);
        return;
    }
    int copyListed = ReadCopyEntries();
    if (copyListed < 0) {
        EndDialog(dialog, -1);
        return;
    }

    if (!updateListed && !copyListed) {
        Abort(dialog, "No 'UpdateFileXX' and 'CopyFileXX'");
        return;
    }
    if (UpdateEntryCount == 0 && CopyEntryCount == 0) {
        ShowUpdaterError("アップデートする必要のあるファイルはありません");
        ShowCompletion(dialog);
        return;
    }

    // The bar on the page counts what is checked and written of the whole
    // while the run works; the wizard's thread moves it as it waits.
    const char* names[MostRunNames];
    int nameCount = RunEntryNames(names);
    uint64_t contents = 0, ignored;
    uint64_t checked = CheckedBytesOfEntries(names, nameCount, &ignored);
    const char* fileNames[sizeof UpdateEntries / sizeof UpdateEntries[0]];
    for (int i = 0; i < UpdateEntryCount; i++)
        fileNames[i] = UpdateEntries[i].Path + UpdateEntries[i].NameOffset;
    CheckedBytesOfEntries(fileNames, UpdateEntryCount, &contents);
    // Files that deltas patch: hashed first, then their new bytes made.
    for (int i = 0; i < UpdateEntryCount; i++) {
        UpdateEntry& e = UpdateEntries[i];
        e.DeltaBytes = 0;
        char target[RunPathSize];
        uint64_t hashBytes, newBytes;
        uint32_t whole;
        if (e.Mode == Data || !EntryTarget(e, target, 0) || !DeltaWork(fileNames[i], target, &hashBytes, &newBytes))
            continue;
        checked += hashBytes;
        if (!ExpandedSizeOfEntry(fileNames[i], &whole)) {
            e.DeltaBytes = newBytes;
            contents += newBytes;
        }
    }
    BeginProgressDisplay(dialog, checked, contents);
    WhileWaiting = ShowProgress;
    int applied = ApplyEntries(names, nameCount, overwriteOnly);
    WhileWaiting = 0;
    EndProgressDisplay();
    if (applied < 0) {
        EndDialog(dialog, -1);
        return;
    }
    if (!applied) {
        Abort(dialog, "ファイルの書き込みに失敗しました");
        return;
    }
    if (CopyEntryCount != 0 && !CopyFromDisc(dialog))
        return;
    ShowCompletion(dialog);
}
