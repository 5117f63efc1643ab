#include "archive/piece_writer.h"

#include <string.h>

#include "archive/entry_pieces.h"

namespace {

const uint32_t EndOfPieces = 0xFFFFFFFFu;

DWORD WINAPI WritePieces(void* context)
{
    PieceWriter* w = static_cast<PieceWriter*>(context);
    for (int slot = 0;; slot ^= 1) {
        WaitForSingleObject(w->Filled[slot], INFINITE);
        if (w->Length[slot] == EndOfPieces)
            return 0;
        if (!w->Failed && !WriteReplacement(w->File, w->Data[slot], w->Length[slot]))
            InterlockedExchange(&w->Failed, 1);
        SetEvent(w->Emptied[slot]);
    }
}

void Release(PieceWriter* w)
{
    for (int i = 0; i < 2; i++) {
        if (w->Filled[i])
            CloseHandle(w->Filled[i]);
        if (w->Emptied[i])
            CloseHandle(w->Emptied[i]);
        if (w->Buffers[i])
            GlobalFree(w->Buffers[i]);
        w->Filled[i] = w->Emptied[i] = 0;
        w->Buffers[i] = 0;
    }
    if (w->Thread)
        CloseHandle(w->Thread);
    w->Thread = 0;
}

} // namespace

void StartPieceWriter(FileReplacement* file, int overlap, PieceWriter* w)
{
    memset(w, 0, sizeof *w);
    w->File = file;
    if (!overlap)
        return;
    for (int i = 0; i < 2; i++) {
        w->Filled[i] = CreateEventA(0, FALSE, FALSE, 0);
        w->Emptied[i] = CreateEventA(0, FALSE, TRUE, 0);
        w->Buffers[i] = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, EntryWindowSize));
        if (!w->Filled[i] || !w->Emptied[i] || !w->Buffers[i]) {
            Release(w);
            return;
        }
    }
    w->Thread = CreateThread(0, 64 << 10, WritePieces, w, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
    if (!w->Thread)
        Release(w);
}

int QueuePiece(PieceWriter* w, const unsigned char* bytes, uint32_t length, int stable)
{
    if (!w->Thread)
        return WriteReplacement(w->File, bytes, length);
    if (!stable && length > EntryWindowSize)
        return 0;
    int slot = w->Slot;
    WaitForSingleObject(w->Emptied[slot], INFINITE);
    if (w->Failed) {
        SetEvent(w->Emptied[slot]);      // for EndPieceWriter
        return 0;
    }
    if (stable) {
        w->Data[slot] = bytes;
    } else {
        memcpy(w->Buffers[slot], bytes, length);
        w->Data[slot] = w->Buffers[slot];
    }
    w->Length[slot] = length;
    SetEvent(w->Filled[slot]);
    w->Slot = slot ^ 1;
    return 1;
}

void EndPieceWriter(PieceWriter* w)
{
    if (w->Thread) {
        // The writer takes the slots in turn: the end goes into the next
        // one, once its last piece is written.
        int slot = w->Slot;
        WaitForSingleObject(w->Emptied[slot], INFINITE);
        w->Length[slot] = EndOfPieces;
        SetEvent(w->Filled[slot]);
        WaitForSingleObject(w->Thread, INFINITE);
    }
    Release(w);
}
