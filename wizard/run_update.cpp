// The update run (wizard/wizard.h), on the wizard's thread: the entries
// read, the plan made (wizard/run_plan.h), every entry it reads checked,
// then each entry carried out in turn; hashing, patching and data files go
// to worker threads that return codes, and this thread shows the messages.
#include <string.h>

#include "archive/win32/entry_lookup.h"
#include "archive/win32/extraction.h"
#include "archive/win32/patching.h"
#include "archive/win32/payload_digests.h"
#include "archive/win32/target_hashes.h"
#include "config/config.h"
#include "startup/message_wait.h"
#include "startup/system_functions.h"
#include "startup/updater_state.h"
#include "wizard/data_rewrite.h"
#include "wizard/run_plan.h"
#include "wizard/wizard.h"

UpdateEntry UpdateEntries[PlanMostEntries];
int32_t UpdateEntryCount;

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

static int OverwriteOnly(void)
{
    char value[260];
    return ReadScriptKey("UPDATE", "OverwriteOnly", value, sizeof value) && TextToInt32(value) != 0;
}

void BeginCheckingUpdate(void)
{
    if (ReadUpdateEntries(1) <= 0)
        return;
    static UpdatePlan plan;
    SurveyRunPlan(&plan, OverwriteOnly());
    const char* names[PlanMostNames];
    BeginCheckingEntries(names, PlanEntryNames(&plan, names));
    // The files whose version deltas are to tell are hashed meanwhile too.
    const char* targets[PlanMostEntries];
    int count = 0;
    for (int i = 0; i < plan.Count; i++)
        if (PlanHashesTarget(&plan.Entries[i]))
            targets[count++] = plan.Entries[i].Target;
    BeginHashingTargets(targets, count);
}

// ---- Work on worker threads (RunHandlingMessages): each leaves its result
// in its job for the wizard's thread, which shows any message. ----

struct SettleJob {
    UpdatePlan* Plan;
    int Result;
};

static DWORD WINAPI SettleOnThread(void* context)
{
    SettleJob* job = static_cast<SettleJob*>(context);
    job->Result = SettleRunPlan(job->Plan);
    return 0;
}

struct TargetJob {
    const PlannedEntry* Entry;
    int Result;
};

static DWORD WINAPI PatchOnThread(void* context)
{
    TargetJob* job = static_cast<TargetJob*>(context);
    const FoundEntry& delta = job->Entry->Deltas[job->Entry->Patch].Entry;
    job->Result = PatchTarget(delta.Record, delta.Stored, job->Entry->Target);
    return 0;
}

static DWORD WINAPI RewriteOnThread(void* context)
{
    TargetJob* job = static_cast<TargetJob*>(context);
    job->Result = RewriteDataFile(job->Entry->Target);
    return 0;
}

// ---- The run on the wizard's thread ----

static const char* FileNameOf(const PlannedEntry& p)
{
    return p.Entry.Path + p.Entry.NameOffset;
}

// The message of an entry that stops the run before it writes anything.
static void ShowPlanStop(const PlannedEntry& p)
{
    if (p.Reason != PlanUnmatched) {
        ShowLookupFailure(EntryDamaged);
        return;
    }
    char text[TextBufferSize];
    wsprintfA(text, "ファイル「%s」は、このアップデートの対象のバージョンと異なります。\r"
                    "何も変更されていません。\r"
                    "ゲームを修復または再インストールするか、フルアップデートを使用して下さい", p.Entry.Path);
    ShowUpdaterError(text);
}

// Carries out one planned entry; 0 when it could not be written.
static int ApplyEntry(const PlannedEntry& p)
{
    // The run makes the folder of base folder and DataFolder for every entry.
    if (p.FolderLength) {
        char folder[PlanPathSize];
        lstrcpynA(folder, p.Target, p.FolderLength + 1);
        CreateDirectoryA(folder, 0);
    }
    if (p.Action == PlanFail && p.Reason == PlanTargetTooLong)
        return 0;
    // Files in flight that could meet this name are in their places first.
    if (!SettlePlacementBefore(p.Target))
        return 0;
    switch (p.Action) {
    case PlanSkip:
        return 1;
    case PlanLeave:
        // A later file under "u" goes through the extraction, which leaves it
        // (having checked the entry) where it is still later.
        if (p.Reason == PlanLaterFile && p.HasWhole)
            return ExtractArchiveEntry(FileNameOf(p), p.Target, 1);
        // A file that its digest found new already was counted in the
        // total as one to write.
        if (p.Reason == PlanAlreadyNew && p.Hashed)
            CountSkippedBytes(p.NewSize);
        return 1;
    case PlanRewriteData:
    case PlanPatch: {
        // Every file before this one is in its place first: after one that
        // fails, this target is not touched.
        if (!SettlePlacement())
            return 0;
        TargetJob job = { &p, 0 };
        if (p.Action == PlanRewriteData) {
            RunHandlingMessages(RewriteOnThread, &job);
            // A data file that cannot be read stays as it is, and the run
            // stops; one that cannot be written back is left as it was.
            return job.Result != DataNotRead;
        }
        // The new file takes its whole size beside the old one until it
        // replaces it: a delta that claims more than the drive holds is
        // refused before a byte of it is written.
        if (!DriveHasRoom(p.Target, p.NewSize))
            return 0;
        RunHandlingMessages(PatchOnThread, &job);   // its new bytes count as they are made
        if (job.Result == PatchNotNewFile)
            ShowDamagedEntry(FileNameOf(p));
        else if (job.Result == PatchNoMemory)
            ShowUpdaterError("Can't Allocate Memory !!");
        return job.Result == PatchPlaced;
    }
    default:
        // The whole entry; a failure in its turn shows its own message.
        return ExtractArchiveEntry(FileNameOf(p), p.Target, p.Entry.Mode == Newer);
    }
}

// Checks every entry that the run may read (count names) against its
// digest and settles the plan before the first file is written: a damaged
// download, a damaged delta or a file no delta fits changes nothing (-1,
// after the message). Then applies the entries in turn: 1 when all were
// applied, 0 when one could not be written.
static int ApplyPlan(UpdatePlan* plan, const char* const* names, int count)
{
    if (!CheckArchiveEntries(names, count))
        return -1;
    int stop = FirstPlanStop(plan);
    if (stop < 0) {
        // Hashing the targets that deltas are to tell takes a thread of its
        // own; without any, the rest is quick.
        int hashes = 0;
        for (int i = 0; i < plan->Count; i++)
            hashes += PlanHashesTarget(&plan->Entries[i]);
        SettleJob job = { plan, 0 };
        if (hashes)
            RunHandlingMessages(SettleOnThread, &job);
        else
            SettleOnThread(&job);
        if (!job.Result) {
            ShowUpdaterError("Can't Allocate Memory !!");
            return -1;
        }
        stop = FirstPlanStop(plan);
    }
    if (stop >= 0) {
        ShowPlanStop(plan->Entries[stop]);
        return -1;
    }
    // Each file is written, flushed and moved into its place on a thread of
    // its own (up to four at a time) while the run goes on to the next
    // entry; the files take their places in the run's order, and the run
    // ends at the first file that cannot be written or placed.
    DeferPlacement(1);
    int applied = 1;
    for (int i = 0; i < plan->Count && applied; i++) {
        applied = ApplyEntry(plan->Entries[i]);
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
    static UpdatePlan plan;
    SurveyRunPlan(&plan, OverwriteOnly());
    const char* names[PlanMostNames];
    int nameCount = PlanEntryNames(&plan, names);
    uint64_t ignored;
    uint64_t checked = CheckedBytesOfEntries(names, nameCount, &ignored) + PlannedHashBytes(&plan);
    BeginProgressDisplay(dialog, checked, PlannedContentBytes(&plan));
    WhileWaiting = ShowProgress;
    int applied = ApplyPlan(&plan, names, nameCount);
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
