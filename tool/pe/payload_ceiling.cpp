/*
 * Compares a payload's size with a limit that binds 32-bit stubs alone, and turns an excess into
 * an exception or, when forced, into a warning text for the caller.
 */
#include "tool/pe/payload_ceiling.h"

#include <stdio.h>

#include "tool/errors.h"

// Measured here: a payload of 1008 MiB starts and applies in full, one of
// 1024 MiB does not start.
uint64_t PayloadCeiling = (uint64_t)1008 << 20;

namespace {

// "960 MiB", "1000.5 MiB (1049100288 bytes)", "5123 bytes".
std::string Amount(uint64_t bytes)
{
    char text[64];
    // Zero divides evenly too, so it is kept out here and comes out as "0 bytes". 1008 << 20 gives
    // "1008 MiB"; one byte more gives "1008.0 MiB (1056964609 bytes)", where the byte count alone
    // shows the excess.
    if (bytes % (1 << 20) == 0 && bytes)
        snprintf(text, sizeof text, "%llu MiB", (unsigned long long)(bytes >> 20));
    else if (bytes >= (1 << 20))
        snprintf(text, sizeof text, "%.1f MiB (%llu bytes)", (double)bytes / (1 << 20), (unsigned long long)bytes);
    else
        snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
    return text;
}

} // namespace

std::string CheckPayloadCeiling(const std::string& payloadName, uint64_t payloadSize, bool stubIs32Bit, bool force)
{
    if (!stubIs32Bit || payloadSize <= PayloadCeiling)
        return "";
    const std::string size = payloadName + ": a payload of " + Amount(payloadSize) +
                             " is larger than the 32-bit updater can map (" + Amount(PayloadCeiling) + ")";
    if (!force)
        throw ToolError(size + ": the patch would not start. Make a delta patch, or split the update into several "
                               "patches, each with a part of the files; --force binds it all the same");
    return size + "; bound as asked (--force): the patch may not start";
}
