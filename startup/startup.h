// The updater's base layer: its life from start to exit code (this
// header), its state (updater_state.h), the error box, the system function
// table (system_functions.h), the path helper (join_path.h) and the waits
// that keep the wizard's window alive (message_wait.h). archive/, config/
// and wizard/ build on it; it calls into them only to start up and clean up.
#ifndef STARTUP_STARTUP_H
#define STARTUP_STARTUP_H

#include <windows.h>

// Runs every start-up step, the wizard and the clean-up; returns the process
// exit code: 1 when the wizard ran to its end, 0 otherwise.
int RunUpdater(HINSTANCE instance);

// Limits the search for libraries loaded at run time to the system folder
// (where the system allows that), so that a DLL left beside the updater is
// never loaded. The first thing the updater does.
void RestrictDllSearch(void);

// Releases the directory block and deletes the temporary script.
void CleanUpUpdater(void);

// Converts each backslash + "n" of a single-byte character into a carriage
// return; double-byte characters are copied whole. out holds at least
// strlen(text) + 1 bytes.
void ConvertLineBreaks(const char* text, char* out);

// The temporary script: created by the start-up and held open against writes
// by other processes until the clean-up.
int HoldTempScript(void);

#endif
