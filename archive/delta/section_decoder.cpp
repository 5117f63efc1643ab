#include "archive/delta/section_decoder.h"

int DecodeSections(SectionModel* m, const unsigned char* stored, uint32_t storedSize,
                   unsigned char* const sections[SectionKinds], const uint32_t sizes[SectionKinds])
{
    // read counts every byte taken, the 0xff bytes past the end included.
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
    // The encoder wrote one byte for each shift and one to end; the decoder
    // took three more ahead of it.
    return read == (uint64_t)storedSize + 3;
}
