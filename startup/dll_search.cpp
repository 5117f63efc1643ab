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
    // Looked up, not imported: a system without it still starts, and there
    // the libraries that are not known to the system are loaded by their
    // full path in the system folder (LoadSystemLibrary).
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesFunction restrict =
        kernel ? (SetDefaultDllDirectoriesFunction)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories") : 0;
    if (restrict)
        restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The current folder leaves the search order in any case.
    SetDllDirectoryA("");
}

HMODULE LoadSystemLibrary(const char* name)
{
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || n + 1 + lstrlenA(name) + 1 > MAX_PATH)
        return 0;
    lstrcatA(path, "\\");
    lstrcatA(path, name);
    return LoadLibraryA(path);
}
