// RewriteDataFile (wizard/data_rewrite.h).
#include "wizard/data_rewrite.h"

#include <windows.h>

#include "archive/win32/replacement.h"
#include "archive/win32/run_progress.h"
#include "startup/system_functions.h"

int RewriteDataFile(const char* target)
{
    enum { Piece = 1 << 20 };
    HANDLE source = SystemFunctions.CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, 0);
    if (source == INVALID_HANDLE_VALUE)
        return DataNotRead;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SystemFunctions.GetFileSize(source, &high);
    void* piece = VirtualAlloc(0, Piece, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || !piece) {
        if (piece)
            VirtualFree(piece, 0, MEM_RELEASE);
        SystemFunctions.CloseHandle(source);
        return DataNotRead;
    }
    const uint64_t size = (uint64_t)high << 32 | low;
    FileReplacement file;
    const int began = BeginReplacement(target, &file);
    int written = began;
    // Where no copy can be begun (a read-only file, a full folder) the file
    // is still read to its end, as before a write-back, so that one that
    // cannot be read is told apart; a copy whose write fails ends the reading.
    uint64_t done = 0;
    int readWhole = 0;
    for (;;) {
        DWORD read = 0;
        if (!SystemFunctions.ReadFile(source, piece, Piece, &read, 0))
            break;
        if (read == 0) {
            readWhole = done == size;
            break;
        }
        done += read;
        if (began && !(written = WriteReplacement(&file, piece, read)))
            break;
        if (began)
            CountContentBytes(read);
    }
    SystemFunctions.CloseHandle(source);
    VirtualFree(piece, 0, MEM_RELEASE);
    int result;
    if (began && !written)
        result = DataNotWritten;
    else if (!readWhole)
        result = DataNotRead;
    else
        result = began ? DataRewritten : DataNotWritten;
    if (began && !FinishReplacement(&file, target, 0, result == DataRewritten) && result == DataRewritten)
        result = DataNotWritten;
    return result;
}
