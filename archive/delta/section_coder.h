// Coding a block's sections through the section model (section_model.h):
// a carry-free binary arithmetic coder over 32 bits, bytes out most
// significant first, each bit with the model's 12-bit probability. The
// encoder is for qz2; the decoder is what the updater runs.
#ifndef ARCHIVE_DELTA_SECTION_CODER_H
#define ARCHIVE_DELTA_SECTION_CODER_H

#include <stdint.h>

#include <vector>

#include "archive/delta/section_model.h"

// Codes the three sections (control, diff, literal; sizes[i] bytes at
// sections[i]) in that order and appends the coded bytes to *out.
void EncodeSections(SectionModel* m, const unsigned char* const sections[SectionKinds],
                    const uint32_t sizes[SectionKinds], std::vector<unsigned char>* out);

#endif
