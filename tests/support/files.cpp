// Files for the tests: bytes, times, folders, text conversions.
#include "support/files.h"

// Gives tests file times as single 64-bit counts and removes folder trees. TimeValue and TimeOf
// convert in opposite directions, and both setters go through SetTimes. Failure shows as false or
// 0, except in RemoveTree, which reports nothing.
uint64_t TimeValue(const FILETIME& t)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

FILETIME TimeOf(uint64_t value)
{
    FILETIME t;
    t.dwLowDateTime = (DWORD)value;
    t.dwHighDateTime = (DWORD)(value >> 32);
    return t;
}

static bool SetTimes(const std::string& path, uint64_t time, bool all)
{
    // Backup semantics let CreateFileA open folders as well, and the attribute right is all that
    // SetFileTime needs.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME t = TimeOf(time);
    // A null pointer leaves that time as it is.
    BOOL ok = all ? SetFileTime(h, &t, &t, &t) : SetFileTime(h, 0, 0, &t);
    CloseHandle(h);
    return ok != 0;
}

bool SetWriteTime(const std::string& path, uint64_t time)
{
    return SetTimes(path, time, false);
}

bool SetAllTimes(const std::string& path, uint64_t time)
{
    return SetTimes(path, time, true);
}

bool FileTimes(const std::string& path, uint64_t* created, uint64_t* accessed, uint64_t* written)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    // On failure the three outputs are left unwritten.
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d))
        return false;
    *created = TimeValue(d.ftCreationTime);
    *accessed = TimeValue(d.ftLastAccessTime);
    *written = TimeValue(d.ftLastWriteTime);
    return true;
}

uint64_t WriteTime(const std::string& path)
{
    uint64_t created, accessed, written;
    return FileTimes(path, &created, &accessed, &written) ? written : 0;
}

void RemoveTree(const std::string& folder)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // Following these two would recurse into the same folder or climb into its parent.
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            // DeleteFileA fails on read-only files. The folder test below uses the attributes
            // found by the search, which this call does not alter.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &fd));
        // An open search handle can keep the folder from being removed, so it is closed first.
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}
