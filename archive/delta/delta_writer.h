// The writer side of delta_format.h, for qz2: a delta from an old file to a
// new one. Matches are found through a sampled hash index of the old file
// (at most 8 Mi positions, 64 MiB, whatever its size) that yields a key's
// positions nearest to where the old file is expected to go on: on from
// the last match, after inserted or replaced bytes. They are taken
// greedily, one that keeps to that place before others, and extended both
// ways; the bytes around a match that mostly agree with the old file
// become a diff, the rest literals (program code under a code transform
// takes shorter matches and shorter diffs). Each block's sections are stored in
// the smaller of two forms: each section plain or compressed by the
// archive's codec, or the three coded together by the section model.
#ifndef ARCHIVE_DELTA_WRITER_H
#define ARCHIVE_DELTA_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "archive/codec/compress.h"
#include "archive/delta/code_transform.h"
#include "archive/delta/delta_format.h"

struct SectionModel;   // section_model.h

struct DeltaInput {
    const unsigned char* Old;
    uint64_t OldSize;
    const unsigned char* New;
    uint64_t NewSize;
    unsigned char OldDigest[DeltaDigestSize];
    unsigned char NewDigest[DeltaDigestSize];
    // With a code transform (code_transform.h): New holds the transformed
    // new file, NewDigest is the new file's own; the record goes into the
    // header.
    const CodeTransform* Transform;
};

// Writes the delta into *delta. true when it came to at most limit bytes;
// false (and *delta unspecified) as soon as it would be longer.
bool MakeDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, std::vector<unsigned char>* delta);

// The same with two section models of the caller's (models[0] and
// models[1], any contents), for a caller that makes many deltas: the
// models are cleared as needed instead of taken fresh each time. The
// delta is the same.
bool MakeDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, SectionModel* models,
               std::vector<unsigned char>* delta);

#endif
