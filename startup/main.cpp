// The updater's entry point: WinMain hands over to RunUpdater
// (startup/run_updater.cpp), whose result is the exit code.
#include <windows.h>

#include "startup/startup.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return RunUpdater(instance);
}
