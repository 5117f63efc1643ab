// The model behind a delta's modelled blocks (delta_format.h): a block's
// control, diff and literal sections coded together, bit by bit, by a binary
// arithmetic coder whose probability of each bit is a learned mix of
// context models over the section's own bytes (orders 0 to 3). The model
// learns as it codes and carries over from block to block of one delta, so
// the writer (section_encoder.cpp, for qz2) and the reader
// (section_decoder.cpp, for the updater) must run the same blocks through
// it in the same order. Both use the functions below: one model, two users.
// Portable, integer arithmetic only (the writer and the reader run on
// different compilers and must agree to the bit). A model of all zero bytes
// is a fresh one, so that fresh memory needs no filling.
#ifndef ARCHIVE_DELTA_SECTION_MODEL_H
#define ARCHIVE_DELTA_SECTION_MODEL_H

#include <stdint.h>

enum {
    SectionKinds = 3,             // control, diff, literal
    SectionInputs = 5,            // orders 0 to 3 and a constant
    SectionHashBits = 17,         // slots of each hashed order
    SectionCounterLimit = 255,    // the count where a counter's rate stops falling
    SectionStartWeight = 20000    // each order's weight in the mix at first (1.0 is 65536)
};

// A bit's probability of being 1, less one half (16 bits, modulo 2^16:
// zero is even odds), and how often it was seen.
struct SectionCounter {
    uint16_t Lean;
    uint16_t N;
};

struct SectionModel {
    SectionCounter Order0[SectionKinds][256];
    SectionCounter Order1[SectionKinds][256][256];
    SectionCounter Order2[1 << SectionHashBits];
    SectionCounter Order3[1 << SectionHashBits];
    // The mix's weights, less their start (SectionStartWeight for the
    // orders, 0 for the constant).
    int32_t Weights[SectionKinds * 256][SectionInputs];
    uint32_t History[SectionKinds];   // each kind's last bytes, newest lowest

    // The byte being coded: its kind, the row of each hashed order and the
    // bits seen so far (c0: 1 followed by them).
    unsigned Kind;
    uint32_t Row2, Row3;
    unsigned C0;
    // The bit's prediction: the counters and stretched inputs that made it.
    SectionCounter* Counters[SectionInputs - 1];
    int32_t Stretched[SectionInputs];
    int32_t Mixed;                    // the mix's probability, 12 bits
};

// Clears the model for a new delta (all zero bytes).
void ResetSectionModel(SectionModel* m);

// ---- Shared by encoder and decoder ------------------------------------------

// 4096 / (1 + e^(-x)) for x = -8, -7.5, ..., 8, rounded, within 1 to 4095.
inline constexpr int32_t SectionSquashPoints[33] = { 1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
                                              311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
                                              3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095 };

// The logistic function on d / 256 (d within +-2047), as a 12-bit
// probability from 1 to 4095, interpolated from those points.
constexpr int32_t SectionSquash(int32_t d)
{
    if (d > 2047)
        d = 2047;
    if (d < -2047)
        d = -2047;
    int32_t w = d & 127;
    int32_t i = (d >> 7) + 16;
    return (SectionSquashPoints[i] * (128 - w) + SectionSquashPoints[i + 1] * w + 64) >> 7;
}

// Its inverse: for each 12-bit probability, the least d that squashes to it
// or above (2047 above the last).
struct SectionStretchTable {
    int16_t D[4096];
    constexpr SectionStretchTable() : D()
    {
        int32_t p = 0;
        for (int32_t d = -2047; d <= 2047; d++)
            for (int32_t v = SectionSquash(d); p <= v; p++)
                D[p] = (int16_t)d;
        for (; p < 4096; p++)
            D[p] = 2047;
    }
};
inline constexpr SectionStretchTable SectionStretch;

inline void BeginSectionByte(SectionModel* m, unsigned kind)
{
    uint32_t h = m->History[kind];
    m->Kind = kind;
    m->C0 = 1;
    m->Row2 = ((h & 0xffff) + 1 + (kind << 16)) * 0x9E3779B1u;
    m->Row3 = ((h & 0xffffff) + 1 + (kind << 24)) * 0x85EBCA77u;
}

// The probability (12 bits, 1 to 4095) that the next bit is 1.
inline int32_t PredictSectionBit(SectionModel* m)
{
    const uint32_t mask = (1u << SectionHashBits) - 1;
    unsigned c0 = m->C0, kind = m->Kind;
    m->Counters[0] = &m->Order0[kind][c0];
    m->Counters[1] = &m->Order1[kind][m->History[kind] & 0xff][c0];
    m->Counters[2] = &m->Order2[((m->Row2 >> (32 - SectionHashBits)) + c0) & mask];
    m->Counters[3] = &m->Order3[((m->Row3 >> (32 - SectionHashBits)) + c0) & mask];
    const int32_t* w = m->Weights[kind * 256 + c0];
    int64_t dot = 0;
    for (int i = 0; i < SectionInputs - 1; i++) {
        m->Stretched[i] = SectionStretch.D[(uint16_t)(m->Counters[i]->Lean + 32768) >> 4];
        dot += (int64_t)(w[i] + SectionStartWeight) * m->Stretched[i];
    }
    m->Stretched[SectionInputs - 1] = 256;
    dot += (int64_t)w[SectionInputs - 1] * 256;
    m->Mixed = SectionSquash((int32_t)(dot >> 16));
    return m->Mixed;
}

// Teaches the model the bit that came (after PredictSectionBit).
inline void UpdateSectionBit(SectionModel* m, int bit)
{
    static const uint16_t rates[SectionCounterLimit + 1] = {
#define R(n) (uint16_t)(131072 / (2 * (n) + 3))
#define R8(n) R(n), R(n + 1), R(n + 2), R(n + 3), R(n + 4), R(n + 5), R(n + 6), R(n + 7)
#define R64(n) R8(n), R8(n + 8), R8(n + 16), R8(n + 24), R8(n + 32), R8(n + 40), R8(n + 48), R8(n + 56)
        R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
    };
    int32_t error = ((bit << 12) - m->Mixed) * 2;
    int32_t* w = m->Weights[m->Kind * 256 + m->C0];
    for (int i = 0; i < SectionInputs; i++) {
        int32_t v = w[i] + ((m->Stretched[i] * error) >> 10);
        w[i] = v > (1 << 22) ? (1 << 22) : v < -(1 << 22) ? -(1 << 22) : v;
    }
    int32_t target = bit ? 65535 : 0;
    for (int i = 0; i < SectionInputs - 1; i++) {
        // The product stays within 32 bits: at most 32767 * 43690 at the
        // first update (from even odds), 65535 * 26214 after it.
        SectionCounter* c = m->Counters[i];
        int32_t p = (uint16_t)(c->Lean + 32768);
        c->Lean = (uint16_t)(p + (((target - p) * (int32_t)rates[c->N]) >> 16) - 32768);
        if (c->N < SectionCounterLimit)
            c->N++;
    }
    m->C0 = (m->C0 << 1) | (unsigned)bit;
}

// Ends the byte (after its eighth bit).
inline void EndSectionByte(SectionModel* m)
{
    uint32_t* h = &m->History[m->Kind];
    *h = (*h << 8) | (m->C0 & 0xff);
}

#endif
