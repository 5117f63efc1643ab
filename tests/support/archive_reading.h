// An archive image read as the updater reads its payload (memory mode),
// with the digests checked where the archive carries them: for tests that
// need a whole reader of the portable format code. Every allocation is
// bounded by the image's size (at most 91 times it), so that fuzz targets
// can use it on any bytes.
#ifndef TESTS_SUPPORT_ARCHIVE_READING_H
#define TESTS_SUPPORT_ARCHIVE_READING_H

#include <stddef.h>

#include <vector>

typedef std::vector<unsigned char> Bytes;

enum ReadVerdict { ReadSound, ReadWithoutDigests, ReadRefused };

struct ArchiveReading {
    ReadVerdict Verdict = ReadRefused;
    std::vector<Bytes> Contents;         // every entry's, when not refused
    bool MeasureDisagrees = false;       // MeasureExpansion and ExpandBlock judged a stream differently
};

ArchiveReading ReadArchiveImage(const unsigned char* image, size_t size);

inline ArchiveReading ReadArchiveImage(const Bytes& image)
{
    return ReadArchiveImage(image.data(), image.size());
}

#endif
