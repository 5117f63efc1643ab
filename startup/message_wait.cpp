// Waits that keep the wizard's window alive (startup/message_wait.h).
#include "startup/message_wait.h"

#include "startup/updater_state.h"

void (*WhileWaiting)(void);

namespace {

// A WM_QUIT met while waiting is posted again once the wait is over, for the
// loop that it was meant for.
int QuitSeen;
WPARAM QuitCode;

void HandleMessages(void)
{
    MSG message;
    while (!QuitSeen && PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            QuitSeen = 1;
            QuitCode = message.wParam;
            break;
        }
        // Keys reach the dialog as in its own loop: Escape and Enter become
        // its commands, which it ignores while it is busy.
        if (WizardWindow && IsDialogMessageA(WizardWindow, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (WhileWaiting)
        WhileWaiting();
}

void EndWait(void)
{
    if (QuitSeen) {
        QuitSeen = 0;
        PostQuitMessage((int)QuitCode);
    }
}

} // namespace

int OnWizardThread(void)
{
    return WizardWindow && GetWindowThreadProcessId(WizardWindow, 0) == GetCurrentThreadId();
}

void WaitHandlingMessages(HANDLE thread)
{
    const int wizard = OnWizardThread();
    for (;;) {
        if (wizard)
            HandleMessages();
        DWORD woken = wizard ? MsgWaitForMultipleObjects(1, &thread, FALSE, MessageWaitSlice, QS_ALLINPUT)
                             : WaitForSingleObject(thread, INFINITE);
        if (woken == WAIT_OBJECT_0)
            break;
        // A handle that cannot be waited on: the thread's exit code tells
        // when it has ended; until then it may still use the caller's
        // memory, so the wait goes on.
        if (woken == WAIT_FAILED) {
            DWORD code;
            if (GetExitCodeThread(thread, &code) && code != STILL_ACTIVE)
                break;
            if (!wizard)
                Sleep(MessageWaitSlice);
        }
    }
    if (wizard)
        EndWait();
}

void SleepHandlingMessages(CONDITION_VARIABLE* condition, SRWLOCK* lock)
{
    if (!OnWizardThread()) {
        SleepConditionVariableSRW(condition, lock, INFINITE, 0);
        return;
    }
    SleepConditionVariableSRW(condition, lock, MessageWaitSlice, 0);
    ReleaseSRWLockExclusive(lock);
    HandleMessages();
    EndWait();
    AcquireSRWLockExclusive(lock);
}

void RunHandlingMessages(DWORD(WINAPI* work)(void*), void* context)
{
    HANDLE thread = OnWizardThread() ? CreateThread(0, 256 << 10, work, context, STACK_SIZE_PARAM_IS_A_RESERVATION, 0) : 0;
    if (!thread) {
        work(context);
        return;
    }
    WaitHandlingMessages(thread);
    CloseHandle(thread);
}
