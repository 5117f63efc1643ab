// The updater's clean-up at exit (startup/startup.h): the background work
// stopped, the temporary script released and removed, the directory freed.
#include "archive/win32/target_hashes.h"
#include "archive/win32/payload.h"
#include "archive/win32/payload_digests.h"
#include "startup/startup.h"
#include "startup/updater_state.h"

// Handle that keeps other processes from writing or deleting the script
// while this updater uses it.
static HANDLE TempScriptHold = INVALID_HANDLE_VALUE;

int HoldTempScript(void)
{
    TempScriptHold = CreateFileA(TempScriptPath, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, 0);
    return TempScriptHold != INVALID_HANDLE_VALUE;
}

void CleanUpUpdater(void)
{
    // The background check reads the directory's entries: stop it first,
    // and the hashing of the targets with it.
    StopHashingTargets();
    ForgetCheckedEntries();
    if (LoadedDirectory) {
        GlobalFree(LoadedDirectory);
        LoadedDirectory = 0;
    }
    if (TempScriptHold != INVALID_HANDLE_VALUE) {
        CloseHandle(TempScriptHold);
        TempScriptHold = INVALID_HANDLE_VALUE;
    }
    if (TempScriptPath[0])
        DeleteFileA(TempScriptPath);
}
