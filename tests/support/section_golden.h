// The section model's arithmetic on every compiler: fixed sections coded by
// a fresh model must come to the same bytes in every build (qz2 on Linux,
// the updater for i686 and for x86_64), recorded here by their SHA-256, and
// decode back. A delta that one build writes is applied by another only
// because of this. Used by the host's delta test and the Windows trees'
// patch entry test.
#ifndef TESTS_SUPPORT_SECTION_GOLDEN_H
#define TESTS_SUPPORT_SECTION_GOLDEN_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/delta/section_coder.h"
#include "archive/delta/section_decoder.h"
#include "archive/format/sha256.h"

// Control numbers, small diffs and text with noise, 60 KiB together: enough
// for the weights and counters to travel far from where they start.
inline std::vector<unsigned char> GoldenSection(unsigned kind)
{
    std::vector<unsigned char> s;
    uint32_t x = 12345 + kind;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        unsigned r = x >> 16;
        if (kind == 0)
            s.push_back((unsigned char)(i % 3 ? (r & 0x7f) : 0x80 | (r & 0x0f)));
        else if (kind == 1)
            s.push_back((unsigned char)(r % 7 == 0 ? r : 0));
        else
            s.push_back(r % 5 ? (unsigned char)"the sword of the northern hero "[i % 31] : (unsigned char)r);
    }
    return s;
}

inline void ExpectSectionModelGolden()
{
    const char* expected = "915b5b50fa0718651bde37b851b28fdcc5ead66a1fcf9cdb6df1f10f32a0f5dc";
    std::vector<unsigned char> sections[SectionKinds];
    const unsigned char* starts[SectionKinds];
    uint32_t sizes[SectionKinds];
    for (unsigned k = 0; k < SectionKinds; k++) {
        sections[k] = GoldenSection(k);
        starts[k] = sections[k].data();
        sizes[k] = (uint32_t)sections[k].size();
    }
    std::unique_ptr<SectionModel> model(new SectionModel);
    ResetSectionModel(model.get());
    std::vector<unsigned char> coded;
    EncodeSections(model.get(), starts, sizes, &coded);
    unsigned char digest[Sha256Size];
    ASSERT_TRUE(Sha256Of(coded.data(), coded.size(), digest));
    std::string hex;
    for (unsigned char b : digest) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(expected, hex) << coded.size() << " coded bytes";

    std::vector<unsigned char> back[SectionKinds];
    unsigned char* outs[SectionKinds];
    for (unsigned k = 0; k < SectionKinds; k++) {
        back[k].resize(sizes[k]);
        outs[k] = back[k].data();
    }
    ResetSectionModel(model.get());
    ASSERT_EQ(1, DecodeSections(model.get(), coded.data(), (uint32_t)coded.size(), outs, sizes));
    for (unsigned k = 0; k < SectionKinds; k++)
        EXPECT_TRUE(back[k] == sections[k]) << k;
}

#endif
