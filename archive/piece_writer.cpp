/*
 * Hands one piece at a time to a writer thread, or writes it at once on the caller's thread when
 * there is none. Two auto-reset events pass the shared Data and Length to and fro: Posted gives
 * them to the thread, Idle gives them back.
 */
#include "archive/piece_writer.h"

#include <string.h>

namespace {

const uint32_t EndOfPieces = 0xFFFFFFFFu;

DWORD WINAPI WritePieces(void* context)
{
    PieceWriter* w = static_cast<PieceWriter*>(context);
    for (;;) {
        WaitForSingleObject(w->Posted, INFINITE);
        if (w->Length == EndOfPieces)
            return 0;
        if (!w->Failed && !WriteReplacement(w->File, w->Data, w->Length))
            InterlockedExchange(&w->Failed, 1);
        SetEvent(w->Idle);
    }
}

void Release(PieceWriter* w)
{
    if (w->Posted)
        CloseHandle(w->Posted);
    if (w->Idle)
        CloseHandle(w->Idle);
    if (w->Thread)
        CloseHandle(w->Thread);
    w->Posted = w->Idle = w->Thread = 0;
}

} // namespace

void StartPieceWriter(FileReplacement* file, int overlap, PieceWriter* w)
{
    memset(w, 0, sizeof *w);
    w->File = file;
    if (!overlap)
        return;
    w->Posted = CreateEventA(0, FALSE, FALSE, 0);
    // Idle starts set, so the first QueuePiece does not wait for a piece that was never posted.
    w->Idle = CreateEventA(0, FALSE, TRUE, 0);
    if (w->Posted && w->Idle)
        w->Thread = CreateThread(0, 64 << 10, WritePieces, w, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
    if (!w->Thread)
        Release(w);
}

int QueuePiece(PieceWriter* w, const unsigned char* bytes, uint32_t length)
{
    if (!w->Thread)
        return WriteReplacement(w->File, bytes, length);
    WaitForSingleObject(w->Idle, INFINITE);
    if (w->Failed) {
        // The wait above has reset Idle and the thread, with nothing posted, will not set it
        // again; the wait in EndPieceWriter would never return.
        SetEvent(w->Idle);               // for EndPieceWriter
        return 0;
    }
    // Only the pointer is kept, so the bytes must stay unchanged until the thread has written
    // them.
    w->Data = bytes;
    w->Length = length;
    SetEvent(w->Posted);
    return 1;
}

void EndPieceWriter(PieceWriter* w)
{
    if (w->Thread) {
        WaitForSingleObject(w->Idle, INFINITE);
        w->Length = EndOfPieces;
        SetEvent(w->Posted);
        WaitForSingleObject(w->Thread, INFINITE);
    }
    Release(w);
}
