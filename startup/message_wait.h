// Waits that keep the wizard's window alive. The update run is carried out
// on the wizard's own thread, and while it waits for the threads that hash
// and write files, that thread goes on handling its window's messages: the
// window repaints, moves and answers the system, and the dialog ignores its
// buttons as it does while busy. On any other thread these are plain waits.
// Used by the placement, piece writer and digest code and the update run.
#ifndef STARTUP_MESSAGE_WAIT_H
#define STARTUP_MESSAGE_WAIT_H

#include <windows.h>

// How long the wizard's thread waits at most before it looks at its
// messages again, in milliseconds.
enum { MessageWaitSlice = 50 };

// 1 when the calling thread owns WizardWindow (and the window is there).
int OnWizardThread(void);

// Waits until the thread (its handle as CreateThread gives it) has ended.
// Never returns while it runs: where the handle cannot be waited on, the
// wait falls back on the thread's exit code, looked at every slice.
void WaitHandlingMessages(HANDLE thread);

// Sleeps on condition with lock held exclusively, as SleepConditionVariableSRW
// without a time limit, but on the wizard's thread it returns after a slice
// of the wait (having handled the messages) whether or not the condition was
// woken: callers test what they wait for in a loop, as for any condition.
void SleepHandlingMessages(CONDITION_VARIABLE* condition, SRWLOCK* lock);

// Runs work(context) on a thread of its own and waits for it as above; on
// the calling thread itself when no thread can be had, or when the caller
// is not the wizard's thread. The rule for such work: it shows no message
// and changes none of the run's shared state (the wizard's thread does, with
// what work leaves in context); it may count progress (archive/win32/run_progress.h).
void RunHandlingMessages(DWORD(WINAPI* work)(void*), void* context);

// Called on the wizard's thread at least every MessageWaitSlice ms while it
// waits (the run's progress display); 0 for none.
extern void (*WhileWaiting)(void);

#endif
