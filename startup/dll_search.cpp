// The updater runs elevated and is often started from a downloads folder,
// where anyone may have left a DLL under a system library's name. Before any
// library is loaded at run time, the search is limited to the system folder.
#include "startup/startup.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD);

void RestrictDllSearch(void)
{
    // Looked up, not imported: a system without it still starts. There, and
    // in any case, a library that the system does not always take from its
    // own folder is loaded by its full path (see the hashing's bcrypt.dll).
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesFunction setDefaultDirectories =
        kernel ? (SetDefaultDllDirectoriesFunction)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories") : 0;
    if (setDefaultDirectories)
        setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The current folder leaves the search order in any case.
    SetDllDirectoryA("");
}
