// The section decoder (section_decoder.h): the mirror of section_encoder.cpp
// over the shared model, reading the coded bytes through a 4-byte window.
#include "archive/delta/section_decoder.h"

int DecodeSections(SectionModel* m, const unsigned char* stored, uint32_t storedSize,
                   unsigned char* const sections[SectionKinds], const uint32_t sizes[SectionKinds])
{
    // The encoder writes one byte for each shift and one to end; the window
    // holds the byte being decoded and the three after it, so a sound stream
    // takes exactly storedSize + 3 bytes, the last three being 0xff past the
    // end. A shift that would take one more ends the decoding.
    if (storedSize == 0)
        return 0;
    const uint64_t most = (uint64_t)storedSize + 3;
    uint64_t read = 0;
    uint32_t low = 0, high = 0xffffffffu, x = 0;
    for (int i = 0; i < 4; i++, read++)
        x = (x << 8) | (read < storedSize ? stored[read] : 0xffu);
    for (unsigned kind = 0; kind < SectionKinds; kind++) {
        for (uint32_t i = 0; i < sizes[kind]; i++) {
            BeginSectionByte(m, kind);
            for (int b = 0; b < 8; b++) {
                uint32_t middle = low + ((high - low) >> 12) * (uint32_t)PredictSectionBit(m);
                int bit = x <= middle;
                if (bit)
                    high = middle;
                else
                    low = middle + 1;
                UpdateSectionBit(m, bit);
                while (((low ^ high) & 0xff000000u) == 0) {
                    if (read == most)
                        return 0;
                    low <<= 8;
                    high = (high << 8) | 0xff;
                    x = (x << 8) | (read < storedSize ? stored[read] : 0xffu);
                    read++;
                }
            }
            EndSectionByte(m);
            sections[kind][i] = (unsigned char)m->C0;
        }
    }
    return read == most;
}
