// Replacing a file through a temporary file beside it (archive/win32/replacement.h).
#include "archive/win32/replacement.h"

#include <string.h>

#include "startup/system_functions.h"

// A double-byte character's second byte may be a backslash: it is stepped over.
size_t FolderLength(const char* path)
{
    size_t folder = 0;
    for (size_t i = 0; path[i]; i++) {
        if (IsDBCSLeadByte((BYTE)path[i]) && path[i + 1]) {
            i++;
            continue;
        }
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':'))
            folder = i + 1;
    }
    return folder;
}

namespace {

enum { TemporaryAttempts = 64 };

// A number for the target's file name, the same in every run and whatever
// the case of its letters (FNV-1a over the bytes, single-byte letters folded).
uint32_t NameNumber(const char* name)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; name[i]; i++) {
        unsigned char c = (unsigned char)name[i];
        if (IsDBCSLeadByte(c) && name[i + 1]) {
            h = (h ^ c) * 16777619u;
            c = (unsigned char)name[++i];
        } else if (c >= 'A' && c <= 'Z') {
            c = (unsigned char)(c - 'A' + 'a');
        }
        h = (h ^ c) * 16777619u;
    }
    return h;
}

// The name of an attempt: "~qz" + 8 hex digits + ".tmp" in target's folder.
// Attempt 0 is the same for the target in every run.
int TemporaryName(const char* target, int attempt, char* name)
{
    size_t folder = FolderLength(target);
    if (folder + TemporaryNameLength + 1 > MAX_PATH)
        return 0;
    memcpy(name, target, folder);
    uint32_t number = NameNumber(target + folder) + (uint32_t)attempt * 2654435761u;
    wsprintfA(name + folder, "~qz%08lX.tmp", (unsigned long)number);
    return 1;
}

// Creates a new, empty file in target's folder, under a name of its own
// that no other file has. The handle (generic write, no sharing) and its
// name, or INVALID_HANDLE_VALUE.
HANDLE CreateTemporaryBeside(const char* target, char* name)
{
    for (int attempt = 0; attempt < TemporaryAttempts; attempt++) {
        if (!TemporaryName(target, attempt, name))
            return INVALID_HANDLE_VALUE;
        // A file under the target's first name is what a run that was killed
        // while writing this target left behind: it goes now, unless a
        // running updater still holds it open.
        if (attempt == 0)
            DeleteFileA(name);
        HANDLE file = SystemFunctions.CreateFileA(name, GENERIC_WRITE, 0, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

int StampTimes(HANDLE file, const FILETIME* time)
{
    return SetFileTime(file, time, time, time) != 0;
}

} // namespace

int BeginReplacement(const char* path, FileReplacement* replacement, int overReadOnly)
{
    // The new contents go to a file of their own beside the target, which
    // takes the target's place only once every byte and time is in place: a
    // failed or short write leaves an existing target as it was.
    // A folder is not replaced, nor a read-only file unless the caller asks:
    // the target could not be created over them either.
    replacement->File = INVALID_HANDLE_VALUE;
    replacement->Intact = 1;
    replacement->Flushed = 0;
    replacement->ClearsReadOnly = 0;
    DWORD attributes = SystemFunctions.GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return 0;
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            if (!overReadOnly)
                return 0;
            replacement->ClearsReadOnly = 1;
        }
    }
    replacement->File = CreateTemporaryBeside(path, replacement->Temporary);
    return replacement->File != INVALID_HANDLE_VALUE;
}

int WriteReplacement(FileReplacement* replacement, const void* data, uint32_t length)
{
    // Long runs go in parts of 64 KiB: under Wine a gigabyte written a
    // megabyte at a time took 1.8 s, 256 KiB at a time 0.7 s and 64 KiB at
    // a time 0.3 s (and one call with many megabytes is slower still).
    const uint32_t WritePart = 64 << 10;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (replacement->Intact && length) {
        uint32_t part = length < WritePart ? length : WritePart;
        DWORD written = 0;
        if (!SystemFunctions.WriteFile(replacement->File, bytes, part, &written, 0) || written != part)
            replacement->Intact = 0;
        bytes += part;
        length -= part;
    }
    return replacement->Intact;
}

// On the disk before it takes the target's place: a power cut can then
// leave the old file or the new one, never an empty or torn one.
int FlushReplacement(FileReplacement* replacement, const FILETIME* time)
{
    if (replacement->Intact && time && !StampTimes(replacement->File, time))
        replacement->Intact = 0;
    if (replacement->Intact && !FlushFileBuffers(replacement->File))
        replacement->Intact = 0;
    replacement->Flushed = replacement->Intact;
    return replacement->Intact;
}

int FinishReplacement(FileReplacement* replacement, const char* path, const FILETIME* time, int complete)
{
    HANDLE file = replacement->File;
    int ok = complete && replacement->Intact;
    if (ok && !replacement->Flushed)
        ok = FlushReplacement(replacement, time);
    if (!SystemFunctions.CloseHandle(file))
        ok = 0;
    replacement->File = INVALID_HANDLE_VALUE;
    // Normal attributes: read-only goes, and hidden, system and archive with
    // it. The outcome is not looked at: the move tells.
    if (ok && replacement->ClearsReadOnly)
        SystemFunctions.SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    if (ok)
        ok = MoveFileExA(replacement->Temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileA(replacement->Temporary);
        return 0;
    }
    if (time) {
        // A file system that keeps a replaced file's creation time for the
        // name ("tunnelling") would hand the old one on: stamp once more.
        HANDLE placed = SystemFunctions.CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        if (placed == INVALID_HANDLE_VALUE)
            return 0;
        ok = StampTimes(placed, time);
        SystemFunctions.CloseHandle(placed);
    }
    return ok;
}

int ReplaceFileContents(const char* path, const void* data, uint32_t length, const FILETIME* time)
{
    FileReplacement replacement;
    if (!BeginReplacement(path, &replacement))
        return 0;
    WriteReplacement(&replacement, data, length);
    return FinishReplacement(&replacement, path, time, 1);
}

int FirstTemporaryName(const char* target, char* name)
{
    return TemporaryName(target, 0, name);
}
