// make-patch's deltas of programs: when the old and the new file are both
// x86 or both x86-64 PE images, the new file's code is rewritten as the
// old build would hold it (archive/delta/code_transform.h) before it is
// diffed, and the smaller of that delta and the plain one is kept. The map
// of addresses comes from stretches of the two images that match: 16-byte
// windows found exactly once in each, grouped by how far they moved.
#ifndef TOOL_PATCH_CODE_DELTAS_H
#define TOOL_PATCH_CODE_DELTAS_H

#include <stdint.h>

#include <vector>

#include "archive/codec/compress.h"
#include "archive/delta/code_transform.h"
#include "archive/delta/delta_writer.h"

// The transform for a delta from old to now into *t: true when both are PE
// images of one machine (x86 or x86-64) with code; false for any other
// pair (nothing to rewrite).
bool FindCodeTransform(const unsigned char* old, uint64_t oldSize, const unsigned char* now, uint64_t newSize,
                       CodeTransform* t);

// MakeDelta (delta_writer.h) with the code transform where it applies and
// makes the delta smaller; *transformed says which one was kept.
bool MakeFileDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, std::vector<unsigned char>* delta,
                   bool* transformed);

#endif
