// The updater's side of section_coder.h: a modelled block's stored bytes
// back into its three sections.
#ifndef ARCHIVE_DELTA_SECTION_DECODER_H
#define ARCHIVE_DELTA_SECTION_DECODER_H

#include <stdint.h>

#include "archive/delta/section_model.h"

// Decodes the storedSize bytes at stored into sizes[i] bytes at sections[i]
// for each kind, in order. 1 when the coding took exactly storedSize bytes;
// 0 when it took fewer or more (what was decoded is then of no use). Never
// reads outside stored[0, storedSize) nor writes outside the sections.
// Refuses an empty stream, and stops (0) at the first byte it would take
// beyond the stored ones and the three the decoder reads ahead: the
// decoding of a block costs what its stored bytes can hold, not what its
// sizes claim, and the sections' bytes past that point are left as they
// were. Any bytes decode to something: a stream damaged within its length
// may give other sections without a fault, which the new file's digest
// catches.
int DecodeSections(SectionModel* m, const unsigned char* stored, uint32_t storedSize,
                   unsigned char* const sections[SectionKinds], const uint32_t sizes[SectionKinds]);

#endif
