// Scenarios carried out: the world set up, the updater built and played by
// the robot step by step, then the files on disk checked.
#include "e2e/scenario.h"

#include <gtest/gtest.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "support/message_boxes.h"

static Step Make(Do what)
{
    Step s;
    s.What = what;
    return s;
}

Step Box(const std::string& caption, const std::string& text, BoxIcon icon, std::vector<int> buttons)
{
    Step s = Make(Do::ExpectBox);
    s.Caption = caption;
    s.Text = text;
    s.Icon = icon;
    s.Buttons = buttons;
    return s;
}

Step Press(int id) { Step s = Make(Do::PressBox); s.Id = id; return s; }
Step Expect(const Page& page) { Step s = Make(Do::ExpectPage); s.Expected = page; return s; }
Step Click(int id) { Step s = Make(Do::Click); s.Id = id; return s; }
Step Key(int key) { Step s = Make(Do::Key); s.Id = key; return s; }
Step CloseWindow() { return Make(Do::CloseWindow); }
Step Shot(const std::string& name) { Step s = Make(Do::Shot); s.Name = name; return s; }
Step CloseGame() { return Make(Do::CloseGame); }
Step StartSecond() { return Make(Do::StartSecond); }
Step NothingShown() { return Make(Do::ExpectNoWindow); }
Step InsertDisc(std::vector<DiskFile> files) { Step s = Make(Do::InsertDisc); s.Files = files; return s; }
Step EjectDisc() { return Make(Do::EjectDisc); }
Step Alive(int milliseconds) { Step s = Make(Do::Alive); s.Id = milliseconds; return s; }
Step ReleaseFiles() { return Make(Do::ReleaseFiles); }

namespace {

const DWORD Patience = 15000;

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

// "{SHORTFALL Q: N}" in an expected text (a page's or a box's): the bytes
// that drive Q: lacks for N.
std::string Resolve(std::string text)
{
    size_t at = text.find("{SHORTFALL ");
    if (at == std::string::npos)
        return text;
    size_t end = text.find('}', at);
    std::string drive = text.substr(at + 11, 2);
    unsigned long long needed = std::stoull(text.substr(at + 14, end - at - 14));
    ULARGE_INTEGER available = {}, total, free;
    GetDiskFreeSpaceExA((drive + "\\").c_str(), &available, &total, &free);
    return text.replace(at, end + 1 - at, std::to_string(needed - available.QuadPart));
}

// The run's bar is up and has moved, but not to its end.
bool ProgressShown(const WizardView& v)
{
    return v.Progress.Exists && v.Progress.Visible && v.ProgressPosition > 0 &&
           v.ProgressPosition < v.ProgressMaximum;
}

bool Matches(const WizardView& v, const Scenario& s, const Page& p)
{
    bool agreementShown = v.AgreementText.Exists && v.AgreementText.Visible;
    if (v.Title != s.WindowTitle || v.Info.Text != p.Info || v.Back.Enabled != p.Back ||
        v.Next.Enabled != p.Next || v.Cancel.Enabled != p.Cancel || v.Next.Text != p.NextCaption)
        return false;
    if (p.NextFocused && !v.Next.Focused)
        return false;
    if (ProgressShown(v) != p.Progress)
        return false;
    if (p.Agreement < 0)
        return !agreementShown && !(v.Agree.Exists && v.Agree.Visible);
    return agreementShown && v.Agree.Visible && v.Disagree.Visible && v.Agree.Checked == (p.Agreement == 1) &&
           v.Disagree.Checked == (p.Agreement == 0) && v.AgreementText.Text == p.AgreementText;
}

LRESULT CALLBACK GameWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

// Another updater's wizard under this title (UTF-8), or 0: an updater that
// finds one hands over to it and ends without a word.
HWND OtherWizard(const std::string& title)
{
    wchar_t wide[512];
    if (!MultiByteToWideChar(CP_UTF8, 0, title.c_str(), -1, wide, 512))
        return 0;
    return FindWindowW(L"#32770", wide);
}

// The scripts "UPDATE<process id>.INI" that updaters ended by force left in
// the temporary folder (a test kills one on purpose): under a reused process
// id one would pass for the script of the updater under test. The script of
// a process that is running (an updater of a test beside this one) stays,
// and so does every other file the pattern finds: it matches regardless of
// case, and another test's "update-run-test-....ini" is in use.
void RemoveStaleScripts()
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((TempFolder() + "UPDATE*.INI").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char* end = 0;
        DWORD pid = strtoul(found.cFileName + 6, &end, 10);
        if (strncmp(found.cFileName, "UPDATE", 6) || !isdigit((unsigned char)found.cFileName[6]) ||
            strcmp(end, ".INI"))
            continue;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        bool running = process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        if (process)
            CloseHandle(process);
        if (!running)
            DeleteFileA((TempFolder() + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// What was up as the updater started, for a failure's message.
std::string OtherWizardAtStart(HWND other)
{
    if (!other)
        return "; no other wizard of its title was up as it started";
    DWORD pid = 0;
    GetWindowThreadProcessId(other, &pid);
    return "; a wizard of its title (process " + std::to_string(pid) + ") was up as it started";
}

// Whether this Wine session can show windows at all, for a failure's
// message: a session begun by a program without a display (a Wine command
// run outside scripts/wine-run.sh) makes every later window fail, and an
// updater then ends at once with exit code 0, its wizard and its message
// box both refused.
std::string WindowsCanBeMade()
{
    HWND probe = CreateWindowA("STATIC", "probe", WS_POPUP, 0, 0, 10, 10, 0, 0, GetModuleHandleA(0), 0);
    if (!probe)
        return "; the robot cannot make a window either (error " + std::to_string(GetLastError()) +
               "): this Wine session shows no windows; was it begun without a display? (wineserver -k ends it)";
    DestroyWindow(probe);
    return "; the robot can make windows";
}

HWND OpenGameWindow(const std::string& title)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = GameWindowProc;
        wc.hInstance = GetModuleHandleA(0);
        wc.lpszClassName = "RobotQuestClass";
        RegisterClassA(&wc);
        registered = true;
    }
    return CreateWindowA("RobotQuestClass", Utf8ToAnsi(title).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, 0, 0,
                         GetModuleHandleA(0), 0);
}

std::string Place(const Workspace& ws, const std::string& path)
{
    if (path.compare(0, 6, "cdrom\\") == 0)
        return CdromFolder() + path.substr(5);
    if (path.compare(0, 5, "game\\") == 0)
        return ws.InstallFolder() + path.substr(4);
    if (path.compare(0, 5, "data\\") == 0)
        return ws.DataFolder() + path.substr(4);
    return ws.Root() + "\\" + path;
}

void MakeFolders(const std::string& path)
{
    for (size_t p = path.find('\\', 3); p != std::string::npos; p = path.find('\\', p + 1))
        CreateDirectoryA(path.substr(0, p).c_str(), 0);
}

void Put(const Workspace& ws, const DiskFile& f)
{
    std::string path = Place(ws, Utf8ToAnsi(f.Path));
    MakeFolders(path);
    if (f.Unreadable) {
        ASSERT_TRUE(FileExists(path)) << f.Path << ": the unreadable file of the tests' set-up is not there";
        return;
    }
    ASSERT_TRUE(WriteFileBytes(path, f.Contents)) << f.Path;
    if (f.Time) {
        ASSERT_TRUE(SetAllTimes(path, f.Time)) << f.Path;
    }
    if (f.Attributes)
        SetFileAttributesA(path.c_str(), f.Attributes);
}

void EmptyDisc()
{
    RemoveTree(CdromFolder());
    CreateDirectoryA(CdromFolder().c_str(), 0);
}

void CheckFile(const Workspace& ws, const DiskFile& f)
{
    std::string path = Place(ws, Utf8ToAnsi(f.Path));
    if (f.Unreadable) {
        // Still the file that opens but cannot be read: not replaced.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << f.Path << " missing";
        char byte;
        DWORD read = 0;
        EXPECT_FALSE(ReadFile(h, &byte, 1, &read, 0)) << f.Path << " was replaced by a file that reads";
        CloseHandle(h);
        return;
    }
    if (f.Missing) {
        EXPECT_FALSE(FileExists(path)) << f.Path << " must not exist";
        return;
    }
    // Times first: reading the file may move its last-access time.
    uint64_t created, accessed, written;
    ASSERT_TRUE(FileTimes(path, &created, &accessed, &written)) << f.Path << " missing";
    if (f.Time) {
        EXPECT_EQ(f.Time, written) << f.Path << " last-write time";
        if (f.AllTimes) {
            EXPECT_EQ(f.Time, created) << f.Path << " creation time";
            EXPECT_EQ(f.Time, accessed) << f.Path << " last-access time";
        }
    }
    std::string contents;
    ASSERT_TRUE(ReadFileBytes(path, &contents)) << f.Path;
    EXPECT_EQ(f.Contents, contents) << f.Path;
    if (f.Attributes == 0) {
        EXPECT_EQ(0u, GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) << f.Path;
    } else {
        EXPECT_EQ(f.Attributes, GetFileAttributesA(path.c_str()) & f.Attributes) << f.Path << " attributes";
    }
}

// What a file's attributes and times are, read without opening it.
struct FileState {
    bool Exists = false;
    DWORD Attributes = 0;
    uint64_t Created = 0, Accessed = 0, Written = 0;
};

FileState StateOf(const std::string& path)
{
    FileState state;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return state;
    state.Exists = true;
    state.Attributes = data.dwFileAttributes;
    state.Created = TimeValue(data.ftCreationTime);
    state.Accessed = TimeValue(data.ftLastAccessTime);
    state.Written = TimeValue(data.ftLastWriteTime);
    return state;
}

// A file that the updater must not have touched: attributes and times
// first (reading the file may move its last-access time), then the bytes.
void CheckUnchanged(const Workspace& ws, const DiskFile& f, const FileState& before)
{
    std::string path = Place(ws, Utf8ToAnsi(f.Path));
    FileState now = StateOf(path);
    ASSERT_TRUE(before.Exists && now.Exists) << f.Path << " missing";
    EXPECT_EQ(before.Attributes, now.Attributes) << f.Path << " attributes";
    EXPECT_EQ(before.Created, now.Created) << f.Path << " creation time";
    EXPECT_EQ(before.Accessed, now.Accessed) << f.Path << " last-access time";
    EXPECT_EQ(before.Written, now.Written) << f.Path << " last-write time";
    std::string contents;
    ASSERT_TRUE(ReadFileBytes(path, &contents)) << f.Path;
    EXPECT_EQ(f.Contents, contents) << f.Path;
}

// Every file below the folder at path, named as shown (the scenario's
// "game\\...").
void ListFiles(const std::string& path, const std::string& shown, std::vector<std::string>* out)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = fd.cFileName;
        if (name == "." || name == "..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListFiles(path + "\\" + name, shown + "\\" + name, out);
        else
            out->push_back(AnsiToUtf8(shown + "\\" + name));
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

} // namespace

void RunScenario(const Scenario& s)
{
    Workspace ws(s.Name);
    ws.Install(s.Game);
    EmptyDisc();
    for (const DiskFile& f : s.Before)
        Put(ws, f);
    if (::testing::Test::HasFatalFailure())
        return;
    std::string exe;
    if (s.Kind == PayloadKind::Unbound) {
        exe = ws.UnboundUpdater();
    } else if (s.Kind == PayloadKind::Raw) {
        exe = ws.BindRawPayload(s.MakeRawPayload ? s.MakeRawPayload(ws.GameDir()) : s.RawPayload);
    } else {
        std::vector<PayloadFile> files = s.Files;
        for (PayloadFile& f : files)
            f.Contents = Replace(f.Contents, "{GAMEDIR}", ws.GameDir());
        exe = ws.BuildUpdater(files, {}, s.DamagedEntry, s.BoundBySystem);
    }
    ASSERT_FALSE(exe.empty()) << "could not build the updater for " << s.Name;

    // The game's windows go with the scenario, however it ends: one left
    // behind would stand in the way of every later row.
    struct GameWindows {
        std::vector<HWND> windows;
        ~GameWindows()
        {
            for (HWND g : windows)
                DestroyWindow(g);
        }
    } games;
    for (const std::string& title : s.GameWindows)
        games.windows.push_back(OpenGameWindow(title));

    // Wine reads a program's DLL overrides at its start, from the registry.
    const char* overrides = "Software\\Wine\\AppDefaults\\UPDATE.exe\\DllOverrides";
    for (const std::string& dll : s.PreferNativeDlls)
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, overrides, dll.c_str(), REG_SZ, "native,builtin",
                                                 sizeof "native,builtin"));
    struct OverridesRemoved {
        bool any;
        ~OverridesRemoved()
        {
            if (any)
                RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\UPDATE.exe");
        }
    } removeOverrides = { !s.PreferNativeDlls.empty() };

    std::vector<FileState> unchanged(s.After.size());
    for (size_t i = 0; i < s.After.size(); i++)
        if (s.After[i].Unchanged)
            unchanged[i] = StateOf(Place(ws, Utf8ToAnsi(s.After[i].Path)));
    struct Held {
        std::vector<HANDLE> handles;
        void Release()
        {
            for (HANDLE h : handles)
                CloseHandle(h);
            handles.clear();
        }
        ~Held() { Release(); }
    } held;
    for (const std::string& path : s.HeldOpen) {
        HANDLE h = CreateFileA(Place(ws, Utf8ToAnsi(path)).c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << path;
        held.handles.push_back(h);
    }

    // The updater's test seam: its files in flight wait while this event is
    // there and unset.
    struct Hold {
        HANDLE event = 0;
        void Release()
        {
            if (event) {
                SetEvent(event);
                CloseHandle(event);
                event = 0;
            }
        }
        ~Hold() { Release(); }
    } hold;
    if (s.HoldFiles) {
        hold.event = CreateEventA(0, TRUE, FALSE, "UpdaterTestHoldFiles");
        ASSERT_NE(nullptr, hold.event);
    }

    RemoveStaleScripts();
    Robot robot;
    HWND otherAtStart = OtherWizard(s.WindowTitle);
    ASSERT_TRUE(robot.Start(exe, s.Environment));
    // The updater under test is the tree's own build: the i686 product in
    // the 32-bit tree, the x86_64 build in the other.
    EXPECT_EQ((int)sizeof(void*) * 8, robot.ProcessBits()) << "updater " << exe;
    std::string script = TempFolder() + "UPDATE" + std::to_string(robot.ProcessId()) + ".INI";

    for (size_t i = 0; i < s.Steps.size(); i++) {
        const Step& step = s.Steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        switch (step.What) {
        case Do::ExpectBox: {
            HWND box = robot.WaitMessageBox(i == 0 ? 3 * Patience : Patience);
            ASSERT_NE(nullptr, box) << "no message box; expected: " << step.Text << "; "
                                    << (robot.Running() ? std::string("the updater runs")
                                                        : "the updater has ended, exit code " +
                                                              std::to_string(robot.WaitExit(0)) +
                                                              OtherWizardAtStart(otherAtStart) + WindowsCanBeMade());
            PumpFor(300);   // let it paint before its icon is looked at
            SeenBox seen = ReadMessageBox(box);
            // The icon is read off the screen: on a busy machine the box may
            // not have painted it yet. Look again for a while.
            for (DWORD t = 0; seen.Icon != step.Icon && t < 3000 && IsWindow(box); t += 200) {
                PumpFor(200);
                seen = ReadMessageBox(box);
            }
            EXPECT_EQ(step.Caption, seen.Caption);
            EXPECT_EQ(Resolve(step.Text), seen.Text);
            EXPECT_EQ((int)step.Icon, (int)seen.Icon);
            EXPECT_EQ(step.Buttons, seen.Buttons);
            break;
        }
        case Do::PressBox: {
            HWND box = robot.FindMessageBox();
            ASSERT_NE(nullptr, box);
            ASSERT_TRUE(Robot::Click(box, step.Id));
            for (DWORD t = 0; t < Patience && IsWindow(box); t += 50)
                PumpFor(50);
            break;
        }
        case Do::ExpectPage: {
            // The first window waits for the program's start too, which a
            // busy machine may make slow.
            HWND wizard = robot.WaitWizard(i == 0 ? 3 * Patience : Patience);
            if (!wizard) {
                HWND box = robot.FindMessageBox();
                ASSERT_NE(nullptr, wizard) << "no wizard; "
                                           << (box ? "a box instead: " + ReadMessageBox(box).Text
                                               : robot.Running()
                                                   ? std::string("the updater runs")
                                                   : "the updater has ended, exit code " +
                                                         std::to_string(robot.WaitExit(0)) +
                                                         OtherWizardAtStart(otherAtStart) + WindowsCanBeMade());
            }
            WizardView v;
            Page p = step.Expected;
            p.Info = Resolve(p.Info);
            for (DWORD start = GetTickCount(); GetTickCount() - start < Patience;) {
                v = Robot::ReadWizard(wizard);
                if (Matches(v, s, p))
                    break;
                PumpFor(50);
            }
            EXPECT_TRUE(v.Answered) << "the wizard does not answer";
            EXPECT_EQ(s.WindowTitle, v.Title);
            EXPECT_EQ(p.Info, v.Info.Text);
            EXPECT_EQ(p.Back, v.Back.Enabled) << "Back enabled";
            EXPECT_EQ(p.Next, v.Next.Enabled) << "Next enabled";
            EXPECT_EQ(p.Cancel, v.Cancel.Enabled) << "Cancel enabled";
            EXPECT_EQ(p.NextCaption, v.Next.Text);
            if (p.NextFocused) {
                EXPECT_TRUE(v.Next.Focused) << "Next has the focus";
            }
            if (p.Progress) {
                EXPECT_TRUE(ProgressShown(v)) << "progress bar: visible " << v.Progress.Visible << ", at "
                                              << v.ProgressPosition << " of " << v.ProgressMaximum;
            } else {
                EXPECT_FALSE(v.Progress.Exists && v.Progress.Visible) << "progress bar hidden";
            }
            if (p.Agreement < 0) {
                EXPECT_FALSE(v.AgreementText.Exists && v.AgreementText.Visible) << "agreement text hidden";
            } else {
                EXPECT_TRUE(v.AgreementText.Visible && v.Agree.Visible && v.Disagree.Visible);
                EXPECT_EQ(p.Agreement == 1, v.Agree.Checked) << "同意する selected";
                EXPECT_EQ(p.Agreement == 0, v.Disagree.Checked) << "同意しない selected";
                EXPECT_EQ(p.AgreementText, v.AgreementText.Text);
            }
            break;
        }
        case Do::Click: {
            HWND wizard = robot.WaitWizard(Patience);
            ASSERT_NE(nullptr, wizard);
            ASSERT_TRUE(Robot::Click(wizard, step.Id)) << "button " << step.Id << " cannot be pressed";
            PumpFor(100);
            break;
        }
        case Do::Key: {
            HWND wizard = robot.WaitWizard(Patience);
            ASSERT_NE(nullptr, wizard);
            Robot::PressKey(wizard, (WORD)step.Id);
            PumpFor(100);
            break;
        }
        case Do::CloseWindow: {
            HWND wizard = robot.WaitWizard(Patience);
            ASSERT_NE(nullptr, wizard);
            Robot::CloseBox(wizard);
            PumpFor(100);
            break;
        }
        case Do::Shot: {
            HWND w = robot.FindMessageBox();
            if (!w)
                w = robot.WaitWizard(Patience);
            ASSERT_NE(nullptr, w);
            PumpFor(300);
            EXPECT_TRUE(SaveScreenshot(w, ScreenshotFolder() + "\\" + step.Name + ".png"));
            break;
        }
        case Do::CloseGame:
            for (HWND g : games.windows)
                DestroyWindow(g);
            games.windows.clear();
            break;
        case Do::StartSecond: {
            // The first updater's wizard is up; a second one hands over to it.
            EXPECT_TRUE(FileExists(script)) << "the first updater's script";
            Robot second;
            ASSERT_TRUE(second.Start(exe, s.Environment));
            std::string secondScript = TempFolder() + "UPDATE" + std::to_string(second.ProcessId()) + ".INI";
            EXPECT_EQ(0, second.WaitExit(Patience));
            EXPECT_TRUE(second.Windows().empty());
            EXPECT_FALSE(FileExists(secondScript)) << "the second updater's script is removed";
            EXPECT_TRUE(FileExists(script)) << "the first updater's script is left alone";
            EXPECT_EQ(nullptr, robot.FindMessageBox());
            break;
        }
        case Do::InsertDisc:
            EmptyDisc();
            for (const DiskFile& f : step.Files)
                Put(ws, f);
            break;
        case Do::EjectDisc:
            EmptyDisc();
            break;
        case Do::Alive: {
            // The run is held: the wizard's thread must go on answering.
            HWND wizard = robot.WaitWizard(Patience);
            ASSERT_NE(nullptr, wizard);
            DWORD start = GetTickCount();
            int probes = 0;
            while (GetTickCount() - start < (DWORD)step.Id) {
                DWORD sent = GetTickCount();
                DWORD_PTR result = 0;
                LRESULT answered = SendMessageTimeoutA(wizard, WM_NULL, 0, 0, SMTO_NORMAL, 500, &result);
                EXPECT_NE(0, answered) << "no answer to WM_NULL within 500 ms, " << sent - start << " ms on";
                EXPECT_FALSE(IsHungAppWindow(wizard)) << sent - start << " ms on";
                probes++;
                if (::testing::Test::HasFailure())
                    break;
                PumpFor(20);
            }
            EXPECT_GT(probes, 10);
            break;
        }
        case Do::ReleaseFiles:
            hold.Release();
            break;
        case Do::ExpectNoWindow:
            PumpFor(1500);
            EXPECT_TRUE(robot.Windows().empty());
            break;
        }
        if (::testing::Test::HasFatalFailure())
            break;
    }

    EXPECT_EQ(s.ExitCode, robot.WaitExit(Patience)) << "exit code";
    held.Release();
    EXPECT_FALSE(FileExists(script)) << "temporary script removed";
    for (size_t i = 0; i < s.After.size(); i++) {
        if (s.After[i].Unchanged)
            CheckUnchanged(ws, s.After[i], unchanged[i]);
        else
            CheckFile(ws, s.After[i]);
    }
    for (const std::string& folder : s.OnlyIn) {
        std::vector<std::string> found, expected;
        std::string place = Place(ws, folder + "\\");
        ListFiles(place.substr(0, place.size() - 1), folder, &found);
        found.erase(std::remove(found.begin(), found.end(), "game\\SETUP.INI"), found.end());   // the harness's
        for (const DiskFile& f : s.After)
            if (!f.Missing && f.Path.compare(0, folder.size() + 1, folder + "\\") == 0)
                expected.push_back(f.Path);
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, found) << "files in " << folder;
    }
    EmptyDisc();
}
