// The one-shot digest, over either implementation of archive/format/sha256.h.
#include "archive/format/sha256.h"

int Sha256Of(const void* data, size_t length, unsigned char digest[Sha256Size])
{
    Sha256Context context;
    if (!Sha256Begin(&context))
        return 0;
    int added = Sha256Add(&context, data, length);
    int ended = Sha256End(&context, digest);
    return added && ended;
}
