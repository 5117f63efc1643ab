// Programs run by the tests, with their exit codes and output.
#include "support/programs.h"

#include <stdio.h>
#include <windows.h>

// Turns Unix paths into Wine's Z: paths and runs a child process to its end for its exit code.
// RunProgram quotes the program's path but takes the arguments as they stand, so callers wrap a
// path with spaces in Quoted first.
std::string WindowsPath(const std::string& unixPath)
{
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

int RunProgram(const std::string& exe, const std::string& arguments)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA may write to its command line, hence a string of our own.
    std::string command = Quoted(exe) + " " + arguments;
    if (!CreateProcessA(exe.c_str(), &command[0], 0, 0, FALSE, 0, 0, 0, &si, &pi)) {
        fprintf(stderr, "CreateProcess %s: error %lu\n", exe.c_str(), (unsigned long)GetLastError());
        return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = (DWORD)-1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return (int)code;
}
