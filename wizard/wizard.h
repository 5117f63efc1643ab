// The update wizard: the dialog and its pages, the update run and the disc
// copy phase.
#ifndef WIZARD_WIZARD_H
#define WIZARD_WIZARD_H

#include <windows.h>
#include <stdint.h>

#include "config/values/script_values.h"
#include "wizard/plan/update_plan.h"

// Dialog templates and control ids.
enum {
    PlainTemplateId = 100,       // no agreement text
    AgreementTemplateId = 101,   // with agreement text and radio buttons
    NextButtonId = 1,
    CancelButtonId = 2,
    BackButtonId = 4,
    AgreementTextId = 1000,
    InfoTextId = 1001,
    AgreeButtonId = 1002,
    DisagreeButtonId = 1003
};

extern int32_t WizardStep;   // 0 start page, 1 confirmation, 2 after the run
extern int32_t WizardBusy;   // set while Next or Back is being carried out

INT_PTR CALLBACK UpdateDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void ShowStartPage(HWND dialog);
void ShowConfirmPage(HWND dialog);
// Enables or disables a control of the dialog.
void Enable(HWND dialog, int id, BOOL on);
// Formats into 1024 bytes (cut to fit) and sets the info control 1001.
void SetInfoText(HWND dialog, const char* format, ...);

// ---- Update run -------------------------------------------------------------

extern UpdateEntry UpdateEntries[PlanMostEntries];
extern int32_t UpdateEntryCount;

void RunUpdate(HWND dialog);

// Reads UpdateFile00..15 into UpdateEntries: 1 when UpdateFile00 has a
// value, 0 when not, -1 after an entry that cannot be taken has been shown
// (quiet: without showing it).
int ReadUpdateEntries(int quiet = 0);

// Begins checking the digests of the entries that the update run will
// read, and hashing the files whose version deltas are to tell, in the
// background, while the wizard waits for the player; the run itself
// reports any damage.
void BeginCheckingUpdate(void);

// ---- Progress display (progress_display.cpp) ----------------------------------

// The shell's "TaskbarButtonCreated" message, registered and let in (an
// elevated window must) by AllowTaskbarMessages when the dialog is made;
// TaskbarButtonCreated takes the taskbar button's progress from then on,
// where the system offers it.
extern UINT TaskbarButtonCreatedMessage;
void AllowTaskbarMessages(HWND dialog);
void TaskbarButtonCreated(HWND dialog);

// Shows the bar for checkBytes (the stored bytes of the entries whose
// digests the run checks, CheckedBytesOfEntries) and writeBytes (contents to
// be written) together. ShowProgress moves it to what has been hashed of
// them (in the background before the run too) and written since; CountSkippedBytes counts an
// entry's contents that the run does not write (left alone, skipped) as
// done. EndProgressDisplay hides it.
void BeginProgressDisplay(HWND dialog, uint64_t checkBytes, uint64_t writeBytes);
// Makes the bar, hidden, ahead of the run (the confirmation page does).
void PrepareProgressDisplay(HWND dialog);
void CountSkippedBytes(uint64_t bytes);
void ShowProgress(void);
void EndProgressDisplay(void);

// ---- Disc copy phase ----------------------------------------------------------

struct CopyEntry {
    int32_t DiscNumber;
    char Path[260];
};

extern CopyEntry CopyEntries[16];
extern int32_t CopyEntryCount;

// Reads CopyFile00..15 into CopyEntries: 1 when CopyFile00 has a value, 0
// when not, -1 after an entry that cannot be taken has been shown.
int ReadCopyEntries(void);
int CopyFromDisc(HWND dialog);

#endif
