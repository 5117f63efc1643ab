// The updater state that the start-up driver owns: filled once during
// start-up (on the wizard's thread, before the wizard opens) and read by
// the rest of the program.
#ifndef STARTUP_UPDATER_STATE_H
#define STARTUP_UPDATER_STATE_H

#include <windows.h>
#include <stddef.h>

#include "startup/join_path.h"

enum {
    PathBufferSize = 260,    // the platform's path limit
    TextBufferSize = 1024    // formatted messages and long values
};

extern HINSTANCE UpdaterInstance;
extern char TempScriptPath[PathBufferSize];   // temporary folder + "UPDATE%lu.INI" (the process id)
extern char SetupIniPath[PathBufferSize];     // InstPath + "SETUP.INI"
extern char WindowTitle[TextBufferSize];      // "UPDATE" until the driver forms it
extern HWND WizardWindow;                     // the wizard's window, once it is open

// A modal box owned by WizardWindow: text, caption WindowTitle, error icon, OK.
void ShowUpdaterError(const char* text);

#endif
