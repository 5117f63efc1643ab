/*
 * Narrows a 32-bit interval once for each bit, taking the model's prediction before the split and
 * teaching it the bit after, in the same order as the decoder so that both models stay equal.
 */
#include "archive/delta/section_coder.h"

void EncodeSections(SectionModel* m, const unsigned char* const sections[SectionKinds],
                    const uint32_t sizes[SectionKinds], std::vector<unsigned char>* out)
{
    uint32_t low = 0, high = 0xffffffffu;
    for (unsigned kind = 0; kind < SectionKinds; kind++) {
        for (uint32_t i = 0; i < sizes[kind]; i++) {
            unsigned byte = sections[kind][i];
            BeginSectionByte(m, kind);
            for (int b = 7; b >= 0; b--) {
                int bit = (byte >> b) & 1;
                // A probability from 1 to 4095 keeps middle at or above low and below high, so
                // neither bit's part is empty. A fresh model gives 2048, which splits the first
                // interval at 0x7ffff800.
                uint32_t middle = low + ((high - low) >> 12) * (uint32_t)PredictSectionBit(m);
                if (bit)
                    high = middle;
                else
                    low = middle + 1;
                UpdateSectionBit(m, bit);
                while (((low ^ high) & 0xff000000u) == 0) {
                    out->push_back((unsigned char)(high >> 24));
                    low <<= 8;
                    high = (high << 8) | 0xff;
                }
            }
            EndSectionByte(m);
        }
    }
    // One byte of low settles every bit: the decoder reads 0xff past the end.
    out->push_back((unsigned char)(low >> 24));
}
