// The updater state (startup/updater_state.h).
#include "startup/updater_state.h"

// Defines the start-up state; all except WindowTitle start zeroed, both paths empty.
HINSTANCE UpdaterInstance;
char TempScriptPath[PathBufferSize];
char SetupIniPath[PathBufferSize];
char WindowTitle[TextBufferSize] = "UPDATE";
HWND WizardWindow;
