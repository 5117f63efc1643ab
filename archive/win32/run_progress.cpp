// The run's progress counters (archive/win32/run_progress.h), counted by any thread.
#include "archive/win32/run_progress.h"

#include <windows.h>

namespace {

// Neither counter is reset here, so progress over one stretch is the difference of two readings.
volatile LONG64 Hashed;
volatile LONG64 Written;

} // namespace

void CountHashedBytes(uint32_t bytes)
{
    InterlockedExchangeAdd64(&Hashed, bytes);
}

void CountContentBytes(uint64_t bytes)
{
    InterlockedExchangeAdd64(&Written, (LONG64)bytes);
}

uint64_t HashedBytes(void)
{
    // Swapping 0 for 0 changes nothing but returns all 64 bits at once; a plain read in a 32-bit
    // process could mix halves of two values.
    return (uint64_t)InterlockedCompareExchange64(&Hashed, 0, 0);
}

uint64_t ContentBytes(void)
{
    return (uint64_t)InterlockedCompareExchange64(&Written, 0, 0);
}
