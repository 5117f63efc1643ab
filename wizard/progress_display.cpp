// The update run's progress: a bar on the wizard's page, below the info
// text, and the same on the window's taskbar button where the system offers
// it (ITaskbarList3, Windows 7 on). The bar is made and shown when the run
// begins to work and hidden when it ends; it counts the bytes of the run's
// entries checked against their digests and written, of the whole.
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include "archive/win32/run_progress.h"
#include "startup/updater_state.h"
#include "wizard/wizard.h"

namespace {

// The bar's place in dialog units: free space of each page while the run
// works, between the info text and the buttons (on template 101, where the
// hidden agreement text field was).
const RECT PlainBarPlace = { 16, 52, 16 + 331, 52 + 9 };
const RECT AgreementBarPlace = { 16, 81, 16 + 331, 81 + 9 };
enum { ProgressBarId = 1010, BarRange = 1000, IccProgressClass = 0x20 };

const GUID TaskbarListClass = { 0x56FDF344, 0xFD6D, 0x11D0, { 0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90 } };
const GUID TaskbarList3Interface = { 0xEA1AFB91, 0x9E28, 0x4B86, { 0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF } };

struct CommonControlsInit {
    DWORD Size;
    DWORD Classes;
};
typedef BOOL(WINAPI* InitCommonControlsExFunction)(const CommonControlsInit*);
typedef BOOL(WINAPI* ChangeWindowMessageFilterExFunction)(HWND, UINT, DWORD, void*);

HWND Dialog;
HWND Bar;
ITaskbarList3* Taskbar;
uint64_t CheckTotal, WriteTotal, WrittenAtStart, Skipped;
int Shown = -1;                  // the bar's position, -1 while hidden
DWORD ShownAt;                   // GetTickCount when it last moved
enum { ShowInterval = 100 };
int Active;

// The progress bar's window class lives in comctl32.dll, which is not
// always taken from the system folder: it is loaded by its full path there.
int LoadProgressClass(void)
{
    static int state;            // 0 not tried, 1 ready, -1 not available
    if (state)
        return state > 0;
    state = -1;
    char path[MAX_PATH];
    const char name[] = "\\comctl32.dll";
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n + sizeof name > MAX_PATH)
        return 0;
    lstrcpyA(path + n, name);
    HMODULE library = LoadLibraryA(path);
    if (!library)
        return 0;
    InitCommonControlsExFunction init =
        (InitCommonControlsExFunction)(void*)GetProcAddress(library, "InitCommonControlsEx");
    CommonControlsInit classes = { sizeof classes, IccProgressClass };
    if (init)
        init(&classes);
    state = 1;
    return 1;
}

HWND MakeBar(HWND dialog)
{
    HWND bar = GetDlgItem(dialog, ProgressBarId);
    if (bar || !LoadProgressClass())
        return bar;
    RECT place = GetDlgItem(dialog, AgreementTextId) ? AgreementBarPlace : PlainBarPlace;
    MapDialogRect(dialog, &place);
    bar = CreateWindowExA(0, "msctls_progress32", "", WS_CHILD, place.left, place.top, place.right - place.left,
                          place.bottom - place.top, dialog, (HMENU)(INT_PTR)ProgressBarId, UpdaterInstance, 0);
    if (bar)
        SendMessageA(bar, PBM_SETRANGE32, 0, BarRange);
    return bar;
}

uint64_t Smaller(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

} // namespace

UINT TaskbarButtonCreatedMessage;

void AllowTaskbarMessages(HWND dialog)
{
    TaskbarButtonCreatedMessage = RegisterWindowMessageA("TaskbarButtonCreated");
    // An elevated window hears the shell's message only when it lets it in.
    // Looked up, not imported: Windows Vista lacks it.
    HMODULE user = GetModuleHandleA("user32.dll");
    ChangeWindowMessageFilterExFunction allow =
        user ? (ChangeWindowMessageFilterExFunction)(void*)GetProcAddress(user, "ChangeWindowMessageFilterEx") : 0;
    if (allow && TaskbarButtonCreatedMessage)
        allow(dialog, TaskbarButtonCreatedMessage, 1 /* MSGFLT_ALLOW */, 0);
}

void TaskbarButtonCreated(HWND)
{
    if (Taskbar)
        return;
    void* taskbar = 0;
    if (FAILED(CoCreateInstance(TaskbarListClass, 0, CLSCTX_INPROC_SERVER, TaskbarList3Interface, &taskbar)) ||
        !taskbar)
        return;
    Taskbar = static_cast<ITaskbarList3*>(taskbar);
    if (FAILED(Taskbar->HrInit())) {
        Taskbar->Release();
        Taskbar = 0;
    }
}

void PrepareProgressDisplay(HWND dialog)
{
    MakeBar(dialog);
}

void BeginProgressDisplay(HWND dialog, uint64_t checkBytes, uint64_t writeBytes)
{
    Dialog = dialog;
    CheckTotal = checkBytes;
    WriteTotal = writeBytes;
    WrittenAtStart = ContentBytes();
    Skipped = 0;
    Shown = -1;
    Active = 1;
    Bar = MakeBar(dialog);
    if (Bar) {
        SendMessageA(Bar, PBM_SETPOS, 0, 0);
        ShowWindow(Bar, SW_SHOW);
    }
    if (Taskbar)
        Taskbar->SetProgressState(dialog, TBPF_NORMAL);
    ShowProgress();
}

void CountSkippedBytes(uint64_t bytes)
{
    Skipped += bytes;
}

void ShowProgress(void)
{
    if (!Active)
        return;
    uint64_t total = CheckTotal + WriteTotal;
    uint64_t done = Smaller(HashedBytes(), CheckTotal) + Smaller(ContentBytes() - WrittenAtStart + Skipped, WriteTotal);
    int position = total ? (int)(done * BarRange / total) : BarRange;
    if (position == Shown)
        return;
    // The bar moves at most every ShowInterval ms: each move is drawn, and
    // a move per file piece would take the run's time from its work.
    DWORD now = GetTickCount();
    if (Shown >= 0 && position < BarRange && now - ShownAt < ShowInterval)
        return;
    ShownAt = now;
    Shown = position;
    if (Bar)
        SendMessageA(Bar, PBM_SETPOS, (WPARAM)position, 0);
    if (Taskbar)
        Taskbar->SetProgressValue(Dialog, (ULONGLONG)position, BarRange);
}

void EndProgressDisplay(void)
{
    if (!Active)
        return;
    Active = 0;
    if (Bar)
        ShowWindow(Bar, SW_HIDE);
    if (Taskbar)
        Taskbar->SetProgressState(Dialog, TBPF_NOPROGRESS);
}
