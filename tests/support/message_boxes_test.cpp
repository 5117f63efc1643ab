// The box recorder takes its own thread's boxes only. Tests run side by side
// in one Wine prefix; a box that another test program shows meanwhile must
// neither be recorded nor answered here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/message_boxes.h"

namespace {

const char* const OtherCaption = "recorder-test-other-process";

// Pumps this thread's messages for a while, so that any activation that the
// system reports to this thread's hook is delivered.
void Pump(DWORD milliseconds)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG msg;
        while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

HWND WaitForBox(const char* caption, DWORD milliseconds)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND w = FindWindowA("#32770", caption);
        if (w && IsWindowVisible(w))
            return w;
        if (GetTickCount() - start > milliseconds)
            return 0;
        Pump(20);
    }
}

} // namespace

TEST(MessageBoxRecorder, RecordsAndAnswersItsOwnThreadsBox)
{
    MessageBoxRecorder recorder;
    recorder.Answer(IDNO);
    int result = MessageBoxA(0, "own text", "own caption", MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(IDNO, result);
    ASSERT_EQ(1u, recorder.Boxes().size());
    EXPECT_EQ("own caption", recorder.Boxes()[0].Caption);
    EXPECT_EQ("own text", recorder.Boxes()[0].Text);
    EXPECT_EQ(BoxIcon::Question, recorder.Boxes()[0].Icon);
    EXPECT_EQ((std::vector<int>{ IDYES, IDNO }), recorder.Boxes()[0].Buttons);
}

TEST(MessageBoxRecorder, LeavesAnotherProcesssBoxAlone)
{
    char self[MAX_PATH];
    GetModuleFileNameA(0, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --show-box";
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessA(0, &command[0], 0, 0, FALSE, 0, 0, 0, &si, &pi));

    MessageBoxRecorder recorder;
    HWND other = WaitForBox(OtherCaption, 30000);
    ASSERT_NE((HWND)0, other) << "the other process showed no box";
    // The other box becomes active, and this thread keeps pumping meanwhile;
    // then one of our own is shown, which activates windows once more.
    SetForegroundWindow(other);
    Pump(500);
    MessageBoxA(0, "own", "own", MB_OK);
    Pump(200);

    EXPECT_TRUE(IsWindow(other)) << "the other process's box was answered here";
    ASSERT_EQ(1u, recorder.Boxes().size());
    EXPECT_EQ("own", recorder.Boxes()[0].Caption);

    PostMessageA(other, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 30000));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ((DWORD)IDOK, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--show-box")
        return MessageBoxA(0, "a box of another process", OtherCaption, MB_OK | MB_ICONERROR);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
