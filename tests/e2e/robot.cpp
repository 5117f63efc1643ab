// The robot: finds the updater's windows and message boxes, reads them and
// presses their buttons, with time limits.
#include "e2e/robot.h"

#include <string.h>

#include <commctrl.h>

#include "e2e/png.h"

// Starts the updater as a child process and operates it from outside through window messages.
// Callers wait for a wizard or message box, read it into a view or press its buttons, and finally
// collect the exit code. Waiting goes through PumpFor, which keeps this thread's own messages
// moving, and reads of window contents have a time limit, so a stuck updater cannot hang the
// tests. The process handles in pi_ are the shared state: Start fills them and Kill closes and
// clears them.
void PumpFor(DWORD milliseconds)
{
    DWORD end = GetTickCount() + milliseconds;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        DWORD now = GetTickCount();
        // The signed difference stays right when the tick counter wraps: an end of 5 and a now of
        // 0xFFFFFFFB still leave 10 ms.
        if ((LONG)(end - now) <= 0)
            return;
        MsgWaitForMultipleObjects(0, 0, FALSE, end - now < 20 ? end - now : 20, QS_ALLINPUT);
    }
}

Robot::~Robot()
{
    Kill();
}

// Extra entries replace inherited ones of the same name. With none given, the block stays empty
// and the child simply inherits this process's environment.
bool Robot::Start(const std::string& exe, const std::vector<std::string>& extraEnvironment)
{
    std::string block;
    if (!extraEnvironment.empty()) {
        char* env = GetEnvironmentStringsA();
        for (const char* p = env; *p; p += strlen(p) + 1) {
            std::string entry = p;
            bool replaced = false;
            // The comparison includes the '=', so an entry for PATH does not also remove PATHEXT.
            // Each extra entry must therefore contain one.
            for (const std::string& e : extraEnvironment)
                if (_strnicmp(entry.c_str(), e.c_str(), e.find('=') + 1) == 0)
                    replaced = true;
            if (!replaced)
                block += entry + '\0';
        }
        FreeEnvironmentStringsA(env);
        for (const std::string& e : extraEnvironment)
            block += e + '\0';
        // An environment block ends with an empty string behind its last entry.
        block += '\0';
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // Quoted so that a path with blanks stays one argument, and kept in a string of its own
    // because CreateProcess takes a writable command line.
    std::string command = "\"" + exe + "\"";
    return CreateProcessA(exe.c_str(), &command[0], 0, 0, FALSE, 0,
                          block.empty() ? 0 : &block[0], 0, &si, &pi_) != 0;
}

// Returns 0 when there is no process or the query fails.
int Robot::ProcessBits() const
{
    BOOL wow64 = FALSE;
    if (!pi_.hProcess || !IsWow64Process(pi_.hProcess, &wow64))
        return 0;
    if (wow64)
        return 32;
    // Not under the 32-bit layer: the process is as wide as the system.
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? 32 : 64;
}

bool Robot::Running() const
{
    return pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

// Gives -1 when time runs out; the process is then still running and is left alone.
int Robot::WaitExit(DWORD timeoutMs)
{
    DWORD end = GetTickCount() + timeoutMs;
    while (Running()) {
        if ((LONG)(end - GetTickCount()) <= 0)
            return -1;
        PumpFor(20);
    }
    DWORD code = (DWORD)-1;
    GetExitCodeProcess(pi_.hProcess, &code);
    return (int)code;
}

void Robot::Kill()
{
    if (pi_.hProcess) {
        if (Running()) {
            TerminateProcess(pi_.hProcess, 99);
            // Termination is asynchronous; waiting lets the process really end before its handles
            // are closed.
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        // With the handles cleared, a second Kill does nothing, so the destructor may follow an
        // explicit call.
        pi_ = PROCESS_INFORMATION();
    }
}

namespace {
struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND w, LPARAM param)
{
    WindowSearch* s = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    char cls[32];
    GetClassNameA(w, cls, sizeof cls);
    // "#32770" is the system's dialog class, shared by dialogs and message boxes; FindWizard and
    // FindMessageBox tell them apart later.
    if (pid == s->pid && IsWindowVisible(w) && strcmp(cls, "#32770") == 0)
        s->found.push_back(w);
    return TRUE;
}

// A message to a window of the updater, answered within a few seconds or
// taken as 0: a wizard that does not answer makes the scenario fail, not hang.
LRESULT Ask(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(w, message, wParam, lParam, SMTO_NORMAL, 5000, &result))
        return 0;
    return (LRESULT)result;
}

std::string Text(HWND w)
{
    char buffer[8192];
    // The system copies the text across the process border for WM_GETTEXT. Without an answer n is
    // 0 and the text comes out empty.
    int n = (int)Ask(w, WM_GETTEXT, sizeof buffer, (LPARAM)buffer);
    return AnsiToUtf8(std::string(buffer, n > 0 ? n : 0));
}

ControlView ReadControl(HWND dialog, int id, HWND focus)
{
    ControlView v;
    HWND c = GetDlgItem(dialog, id);
    if (!c)
        return v;
    v.Exists = true;
    // Reads the control's own style bit, because IsWindowVisible would also depend on its parent
    // being visible.
    v.Visible = (GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE) != 0;
    v.Enabled = IsWindowEnabled(c) != 0;
    v.Text = Text(c);
    v.Focused = c == focus;
    char cls[32];
    GetClassNameA(c, cls, sizeof cls);
    // Only buttons are asked for a check state; other classes may give this message number another
    // meaning.
    if (_stricmp(cls, "Button") == 0)
        v.Checked = Ask(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
    return v;
}
} // namespace

std::vector<HWND> Robot::Windows() const
{
    WindowSearch s = { pi_.dwProcessId, {} };
    EnumWindows(CollectWindow, (LPARAM)&s);
    return s.found;
}

HWND Robot::FindMessageBox() const
{
    for (HWND w : Windows())
        if (IsMessageBox(w))
            return w;
    return 0;
}

HWND Robot::FindWizard() const
{
    for (HWND w : Windows())
        if (GetDlgItem(w, 1001) && !IsMessageBox(w))
            return w;
    return 0;
}

// Whether the process has ended is sampled before the search. The other way round, a window opened
// after the search by a process that then ended would never be looked for.
static HWND WaitFor(const Robot& r, HWND (Robot::*find)() const, DWORD timeoutMs)
{
    DWORD end = GetTickCount() + timeoutMs;
    for (;;) {
        // A process that has ended shows no further windows: one last look.
        bool ended = !r.Running();
        HWND w = (r.*find)();
        if (w || ended || (LONG)(end - GetTickCount()) <= 0)
            return w;
        PumpFor(30);
    }
}

HWND Robot::WaitMessageBox(DWORD timeoutMs) const
{
    return WaitFor(*this, &Robot::FindMessageBox, timeoutMs);
}

HWND Robot::WaitWizard(DWORD timeoutMs) const
{
    return WaitFor(*this, &Robot::FindWizard, timeoutMs);
}

WizardView Robot::ReadWizard(HWND wizard)
{
    WizardView v;
    v.Window = wizard;
    // A wizard that does not answer is read as nothing at all, at once.
    DWORD_PTR result;
    v.Answered = SendMessageTimeoutA(wizard, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
    if (!v.Answered)
        return v;
    v.Title = Text(wizard);
    RECT r;
    GetClientRect(wizard, &r);
    v.ClientHeight = r.bottom - r.top;
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    // The focus belongs to the updater's thread, so it has to be queried by thread. If the query
    // fails, the field stays 0 and no control is reported as focused.
    GetGUIThreadInfo(GetWindowThreadProcessId(wizard, 0), &gui);
    v.Info = ReadControl(wizard, 1001, gui.hwndFocus);
    v.Next = ReadControl(wizard, 1, gui.hwndFocus);
    v.Back = ReadControl(wizard, 4, gui.hwndFocus);
    v.Cancel = ReadControl(wizard, 2, gui.hwndFocus);
    v.AgreementText = ReadControl(wizard, 1000, gui.hwndFocus);
    v.Agree = ReadControl(wizard, 1002, gui.hwndFocus);
    v.Disagree = ReadControl(wizard, 1003, gui.hwndFocus);
    v.Progress = ReadControl(wizard, ProgressBarId, gui.hwndFocus);
    if (v.Progress.Exists) {
        HWND bar = GetDlgItem(wizard, ProgressBarId);
        v.ProgressPosition = (int)Ask(bar, PBM_GETPOS, 0, 0);
        // FALSE asks for the upper limit of the range.
        v.ProgressMaximum = (int)Ask(bar, PBM_GETRANGE, FALSE, 0);
    }
    return v;
}

bool Robot::Click(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button))
        return false;
    // Posted, not sent: the click may open a modal box, and a sent message would not return until
    // that box was closed.
    PostMessageA(button, BM_CLICK, 0, 0);
    return true;
}

void Robot::PressKey(HWND dialog, WORD key)
{
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, 0), &gui);
    // Keys go to the focused control as real input would, or to the dialog itself when nothing has
    // the focus.
    HWND target = gui.hwndFocus ? gui.hwndFocus : dialog;
    PostMessageA(target, WM_KEYDOWN, key, 1);
    // The low word is the repeat count 1; the two top bits mark a key that was down and is now
    // released.
    PostMessageA(target, WM_KEYUP, key, 0xC0000001);
}

void Robot::CloseBox(HWND window)
{
    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool SaveScreenshot(HWND window, const std::string& path)
{
    RECT r;
    if (!GetWindowRect(window, &r))
        return false;
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(0);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;   // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = 0;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, 0, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    // Copies from the screen, not from the window, so anything lying over the window is in the
    // picture too.
    BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // GDI may batch its calls; the pixels must be complete before they are read directly from
    // memory.
    GdiFlush();
    std::vector<unsigned char> rgb((size_t)width * height * 3);
    const unsigned char* p = (const unsigned char*)bits;
    // Each source pixel is blue, green, red and an unused byte, so pixel 5 moves bytes 22, 21 and
    // 20 to 15, 16 and 17. Rows of 32-bit pixels have no padding, so one index covers the image.
    for (size_t i = 0; i < (size_t)width * height; i++) {
        rgb[i * 3] = p[i * 4 + 2];
        rgb[i * 3 + 1] = p[i * 4 + 1];
        rgb[i * 3 + 2] = p[i * 4];
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(0, screen);
    return WritePng(path, width, height, rgb);
}
