// Any bytes as an archive image: the layout checks, the directory decoding,
// the digest block's location and checks, and every entry's bounds, digest
// and expansion, as the updater reads its payload. Nothing is read outside
// the image, nothing allocated beyond what it can justify, and the measure
// of a stream agrees with its expansion.
#include <stdint.h>

#include "fuzz/fuzz_check.h"
#include "support/archive_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ArchiveReading r = ReadArchiveImage(data, size);
    FUZZ_CHECK(!r.MeasureDisagrees);
    return 0;
}
