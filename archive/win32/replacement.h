// Replacing a file on disk so that a failure at any point leaves the old
// contents: the new file is written beside the target under a temporary
// name, put on the disk, then moved into place (Win32, the updater's; qz2's
// own output files are tool/files.h's). Extraction writes every entry this
// way, patching every patched file, and the update run every data file it
// writes back.
#ifndef ARCHIVE_WIN32_REPLACEMENT_H
#define ARCHIVE_WIN32_REPLACEMENT_H

#include <windows.h>
#include <stdint.h>

// Creates or replaces path with exactly length bytes of data and, when time
// is given, that creation, last-access and last-write time. 1 on success; on
// failure an existing file keeps its old contents.
int ReplaceFileContents(const char* path, const void* data, uint32_t length, const FILETIME* time);

// The same in steps, for contents that come in pieces: BeginReplacement
// creates the new file beside path (0 when path is a folder, or read-only
// and overReadOnly is 0, or no file can be created there); WriteReplacement
// appends a piece (0 once a
// write has failed or come short); FinishReplacement stamps the times, puts
// the file on the disk and in path's place when complete is 1 and every
// piece was written, and returns 1 for that; otherwise it removes the new
// file, leaves path as it was and returns 0. Every begun replacement is
// finished. FlushReplacement may stamp the times and put the file on the
// disk before that, once every piece is written, so that FinishReplacement
// only moves it (0 when that failed: FinishReplacement then fails too).
// A read-only path taken with overReadOnly gets normal attributes right
// before the new file takes its place, and not before: a file that is never
// placed leaves path's attributes as they were.
struct FileReplacement {
    HANDLE File;
    int Intact;     // no write, stamp or flush has failed yet
    int Flushed;
    int ClearsReadOnly;
    char Temporary[MAX_PATH];
};
int BeginReplacement(const char* path, FileReplacement* replacement, int overReadOnly = 0);
int WriteReplacement(FileReplacement* replacement, const void* data, uint32_t length);
int FlushReplacement(FileReplacement* replacement, const FILETIME* time);
int FinishReplacement(FileReplacement* replacement, const char* path, const FILETIME* time, int complete);

// The name under which ReplaceFileContents first puts target's new contents,
// "~qz" + 8 hex digits + ".tmp" in target's folder, the same in every run: a
// file under it is what a run killed while writing target left behind, and
// the next write of target removes it. 1 and the name (MAX_PATH bytes), or 0
// when it would not fit.
enum { TemporaryNameLength = 15 };
int FirstTemporaryName(const char* target, char* name);

// Length of the folder part of path, up to and including its last "\" or
// "/" (or the colon of a bare drive name); 0 when path names no folder.
// Double-byte characters are stepped over.
size_t FolderLength(const char* path);

#endif
