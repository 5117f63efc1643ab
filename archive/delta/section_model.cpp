#include "archive/delta/section_model.h"

#include <string.h>

void ResetSectionModel(SectionModel* m)
{
    // For each probability, the least d that squashes to it or above.
    int32_t p = 0;
    for (int32_t d = -2047; d <= 2047; d++) {
        int32_t v = SectionSquash(d);
        for (; p <= v; p++)
            m->Stretch[p] = (int16_t)d;
    }
    for (; p < 4096; p++)
        m->Stretch[p] = 2047;

    const SectionCounter even = { 32768, 0 };
    for (unsigned k = 0; k < SectionKinds; k++)
        for (unsigned c = 0; c < 256; c++) {
            m->Order0[k][c] = even;
            for (unsigned b = 0; b < 256; b++)
                m->Order1[k][b][c] = even;
        }
    for (uint32_t i = 0; i < (1u << SectionHashBits); i++)
        m->Order2[i] = m->Order3[i] = even;
    for (unsigned s = 0; s < SectionKinds * 256; s++) {
        for (int i = 0; i < SectionInputs - 1; i++)
            m->Weights[s][i] = 20000;
        m->Weights[s][SectionInputs - 1] = 0;
    }
    memset(m->History, 0, sizeof m->History);
    m->Kind = 0;
    m->C0 = 1;
}
