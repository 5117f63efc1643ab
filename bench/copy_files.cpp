// The yardstick of the large-update measurement: a plain copy of files into
// a folder, each file copied with CopyFileA and then flushed to the disk with
// FlushFileBuffers, as the updater flushes each file that it writes.
// Usage: copy_files TARGET_FOLDER FILE...
// Prints the seconds that the copying took, measured inside the program.
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: copy_files TARGET_FOLDER FILE...\n");
        return 2;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 2; i < argc; i++) {
        const char* name = argv[i];
        for (const char* p = argv[i]; *p; p++)
            if (*p == '\\' || *p == '/')
                name = p + 1;
        char target[MAX_PATH];
        if (snprintf(target, sizeof target, "%s\\%s", argv[1], name) >= (int)sizeof target)
            return 1;
        if (!CopyFileA(argv[i], target, FALSE)) {
            fprintf(stderr, "copy_files: cannot copy %s (error %lu)\n", argv[i], GetLastError());
            return 1;
        }
        HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        if (file == INVALID_HANDLE_VALUE || !FlushFileBuffers(file)) {
            fprintf(stderr, "copy_files: cannot flush %s\n", target);
            return 1;
        }
        CloseHandle(file);
    }
    QueryPerformanceCounter(&end);
    printf("%.3f\n", (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart);
    return 0;
}
