// Plays an updater through to its end as a player who agrees and presses
// Next: answers each message box with its first button, picks "同意する",
// saves a screenshot of every page and box, and prints what it saw. During
// the update run it sends the wizard WM_NULL every 20 ms or so and prints
// the longest wait for an answer, and how often the run's progress bar
// moved (the longest time it stood still while shown).
// Usage: walkthrough UPDATE.exe SCREENSHOT_FOLDER
// Exit code: the updater's.
#include <stdio.h>

#include <windows.h>
#include <commctrl.h>

#include "e2e/robot.h"

#include <functional>

// Every 20 ms or so: WM_NULL to the wizard, timed, and the progress bar's
// position, until Stop.
struct Probe {
    HWND Wizard = 0;
    std::function<double()> Stamp;
    volatile LONG Stop = 0;
    int Probes = 0, BarPosition = -1, BarMoves = 0;
    double SlowestAnswer = 0, LongestStill = 0, BarSince = 0, BarSeen = 0;
};

DWORD WINAPI ProbeRun(void* context)
{
    Probe& p = *static_cast<Probe*>(context);
    while (!p.Stop) {
        double sent = p.Stamp();
        DWORD_PTR result;
        if (SendMessageTimeoutA(p.Wizard, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result)) {
            p.Probes++;
            if (p.Stamp() - sent > p.SlowestAnswer)
                p.SlowestAnswer = p.Stamp() - sent;
        }
        HWND bar = GetDlgItem(p.Wizard, ProgressBarId);
        DWORD_PTR position = 0;
        if (bar && IsWindowVisible(bar) && SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 60000, &position)) {
            double now = p.Stamp();
            p.BarSeen = now;
            if ((int)position != p.BarPosition) {
                if (p.BarPosition >= 0 && now - p.BarSince > p.LongestStill)
                    p.LongestStill = now - p.BarSince;
                p.BarPosition = (int)position;
                p.BarSince = now;
                p.BarMoves++;
            }
        }
        Sleep(20);
    }
    // Up to the last look at the bar while it was shown.
    if (p.BarPosition >= 0 && p.BarSeen - p.BarSince > p.LongestStill)
        p.LongestStill = p.BarSeen - p.BarSince;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: walkthrough UPDATE.exe SCREENSHOT_FOLDER\n");
        return 2;
    }
    std::string folder = argv[2];
    CreateDirectoryA(folder.c_str(), 0);
    Robot robot;
    if (!robot.Start(argv[1])) {
        fprintf(stderr, "cannot start %s\n", argv[1]);
        return 2;
    }
    int shot = 0;
    // Times to the millisecond, so that a run of the update between two
    // pages can be measured from them.
    LARGE_INTEGER frequency, started;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    auto stamp = [&] {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return (double)(now.QuadPart - started.QuadPart) / (double)frequency.QuadPart;
    };
    std::string lastPage;
    DWORD idleSince = GetTickCount();
    // The run: from Next on the confirmation page to the completion page,
    // probed by a thread of its own.
    Probe probe;
    probe.Stamp = stamp;
    HANDLE prober = 0;
    while (robot.Running() && GetTickCount() - idleSince < 60000) {
        PumpFor(20);
        char name[64];
        if (HWND box = robot.FindMessageBox()) {
            PumpFor(300);
            SeenBox seen = ReadMessageBox(box);
            snprintf(name, sizeof name, "\\%02d-box.png", ++shot);
            SaveScreenshot(box, folder + name);
            printf("%8.3f s  box  [%s] %s\n", stamp(), seen.Caption.c_str(), seen.Text.c_str());
            Robot::Click(box, seen.Buttons.empty() ? IDOK : seen.Buttons.front());
            idleSince = GetTickCount();
            continue;
        }
        HWND wizard = robot.FindWizard();
        if (!wizard)
            continue;
        WizardView v = Robot::ReadWizard(wizard);
        if (v.Agree.Visible && !v.Agree.Checked) {
            snprintf(name, sizeof name, "\\%02d-page.png", ++shot);
            SaveScreenshot(wizard, folder + name);
            printf("%8.3f s  page [%s] %s (agreement shown)\n", stamp(), v.Title.c_str(), v.Info.Text.c_str());
            Robot::Click(wizard, 1002);
            lastPage = v.Info.Text + "/agreed";
            idleSince = GetTickCount();
            continue;
        }
        std::string page = v.Info.Text + "/" + v.Next.Text;
        if (v.Next.Enabled && page != lastPage) {
            printf("%8.3f s  page [%s] %s / button %s\n", stamp(), v.Title.c_str(), v.Info.Text.c_str(),
                   v.Next.Text.c_str());
            PumpFor(300);
            snprintf(name, sizeof name, "\\%02d-page.png", ++shot);
            SaveScreenshot(wizard, folder + name);
            lastPage = page;
            if (prober) {
                probe.Stop = 1;
                WaitForSingleObject(prober, INFINITE);
                CloseHandle(prober);
                prober = 0;
            }
            if (v.Next.Text != "完了") {
                printf("%8.3f s  press Next\n", stamp());
                if (lastPage.find("実行します") != std::string::npos) {
                    probe.Wizard = wizard;
                    prober = CreateThread(0, 0, ProbeRun, &probe, 0, 0);
                }
            }
            Robot::Click(wizard, 1);
            idleSince = GetTickCount();
        }
    }
    if (probe.Probes)
        printf("during the run: the wizard answered WM_NULL %d times, within %.0f ms at most; its progress bar "
               "took %d positions and stood still for %.0f ms at most\n",
               probe.Probes, probe.SlowestAnswer * 1000, probe.BarMoves, probe.LongestStill * 1000);
    int code = robot.WaitExit(10000);
    printf("updater exit code %d, %d screenshots in %s\n", code, shot, folder.c_str());
    return code;
}
